// A stand-in desktop notification server for the end-to-end tests: owns
// org.freedesktop.Notifications on the test's private session bus and prints each Notify call
// as one line of JSON ({"id":N,"summary":…,"body":…,"actions":[…]}). A line "invoke N ACTION"
// on standard input emits ActionInvoked for notification N, as a click on it would. It prints
// "ready" once the name is owned and quits when its standard input closes. GetCapabilities
// answers "actions" and "body", or the comma-separated list of `--capabilities=LIST` (say,
// "actions,body,body-markup" for a server that renders markup in bodies).
#include <cstdio>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace {

// Answers desktop notification calls on a session bus and reports them as text, all from one GLib
// main loop. main connects, registers the object with this XML and asks for the name, then the
// loop runs the callbacks: on_call for bus methods, on_stdin for commands. They share the globals
// below, which main fills before the loop starts. GDBus checks incoming calls against this XML, so
// the signatures here and the format strings in on_call must change together.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

GMainLoop* loop = nullptr;
// Borrowed from main's `listed`, which is freed only after the loop has ended.
gchar** capabilities = nullptr;
GDBusConnection* bus = nullptr;
// The id given last; it is raised before use, so the first notification gets 1.
guint32 last_id = 0;

// Quotes and backslashes get a backslash in front and are then copied, so a"b becomes "a\"b".
std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    // A raw line break would split the one-line record the reader relies on, so it is replaced
    // whole and the copy below is skipped.
    if (*c == '\n') {
      out += "\\n";
      continue;
    }
    out += *c;
  }
  return out + "\"";
}

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    g_autoptr(GVariantIter) actions = nullptr;
    g_autoptr(GVariant) hints = nullptr;
    gint32 timeout;
    // The & strings point into `parameters` and are not freed here; the iterator and the hints are
    // owned and released by g_autoptr.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    std::string line = "{\"id\":" + std::to_string(++last_id) + ",\"summary\":" + json_string(summary) +
                       ",\"body\":" + json_string(body) + ",\"actions\":[";
    const char* action;
    bool first = true;
    while (g_variant_iter_next(actions, "&s", &action)) {
      // Keys and labels stay in the flat order they were sent: "default", "Open" gives
      // ["default","Open"].
      line += (first ? "" : ",") + json_string(action);
      first = false;
    }
    std::printf("%s]}\n", line.c_str());
    // Flushed before the reply goes out, so the record is written by the time the caller has its
    // id.
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", last_id));
  } else if (name == "GetCapabilities") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "veskari", "1", "1.2"));
  } else {
    // A null value is an empty reply, which suits CloseNotification, the one declared method left.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  g_autofree char* line = nullptr;
  // End of input and read errors both end the program.
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL || !line) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  guint id = 0;
  char action[128] = {0};
  // Both fields must parse: "invoke 3 default" gives 3 and "default". The width 127 leaves room
  // for the closing zero, and an action ends at the first white space.
  if (std::sscanf(line, "invoke %u %127s", &id, action) == 2) {
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), nullptr);
    // Signals are queued, so this waits until it is sent before "invoked" tells the test so.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    std::puts("invoked");
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

void on_name_acquired(GDBusConnection*, const char*, gpointer) {
  std::puts("ready");
  std::fflush(stdout);
}

// Also runs when the name cannot be had at the start, for instance because another server holds
// it.
void on_name_lost(GDBusConnection*, const char*, gpointer) {
  std::fputs("could not own org.freedesktop.Notifications\n", stderr);
  g_main_loop_quit(loop);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view option = "--capabilities=";
  const std::string_view given = argc > 1 && std::string_view(argv[1]).starts_with(option)
                                     ? std::string_view(argv[1]).substr(option.size())
                                     : "actions,body";
  // g_strsplit copies the pieces, so the temporary string may go at the end of this statement.
  g_auto(GStrv) listed = g_strsplit(std::string(given).c_str(), ",", -1);
  capabilities = listed;
  g_autoptr(GError) error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 2;
  }
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(introspection, &error);
  const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so the object can answer as soon as clients see the
  // name.
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, nullptr,
                                    nullptr, &error);
  // Must exist before the name is requested, as on_name_lost quits it.
  loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                               on_name_lost, nullptr, nullptr);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  // The watch holds its own reference to the channel.
  g_io_channel_unref(input);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_object_unref(bus);
  return 0;
}
