/*
 * Sends import news and device offers as desktop notifications, first finding out whether the body
 * text has to be escaped as markup. Until the process knows its backend, a message asks the bus
 * who owns org.gtk.Notifications; on the freedesktop path it then asks the server for its
 * capabilities, and the callbacks own the message until it is sent. The class posts its work to
 * the GUI thread and drops it once the program is closing. Clicks come back as application
 * actions, whose handlers call the functions the owner supplied.
 */
#include "app/import_notifications.hpp"

#include <memory>
#include <optional>
#include <string_view>

#include "core/translation.hpp"

namespace veskari::shell {
namespace {

// Action names are registered bare in the application's action map; a notification refers to them
// with the "app." prefix, so both uses must start from the same constant.
constexpr const char* show_monitor_action = "show-import-monitor";
constexpr const char* open_portal_action = "open-import-portal";
// Sending under an id already in use replaces that notification, so these three kinds can stand
// side by side. Device offers build their own ids from the device.
constexpr const char* import_notification_id = "veskari-import";
constexpr const char* summary_notification_id = "veskari-import-summary";
constexpr const char* failure_notification_id = "veskari-import-failure";
constexpr const char* import_device_action = "import-device";
constexpr const char* dismiss_device_action = "dismiss-device";
// The limit for each question. The first notification may ask two in a row, so with a silent bus
// it can come about 10 seconds late (2 x 5000 ms).
constexpr int bus_question_timeout_ms = 5000;

// Owns copies of everything, and a reference to the application, because the message may wait for
// bus answers long after its sender has returned.
struct TextNotification {
  GObjectPtr<GApplication> application;
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> default_action;
  std::vector<NotificationButton> buttons;
};

void send_now(const TextNotification& text, bool escape_body) {
  g_autoptr(GNotification) notification = g_notification_new(text.title.c_str());
  // Stays null when no escaping is wanted, and the raw body is used. With escaping, an ampersand
  // goes out as its five-character entity. The title is passed as it is.
  g_autofree gchar* escaped = escape_body ? g_markup_escape_text(text.body.c_str(), -1) : nullptr;
  g_notification_set_body(notification, escaped ? escaped : text.body.c_str());
  if (text.default_action) g_notification_set_default_action(notification, text.default_action->c_str());
  for (const auto& button : text.buttons) {
    // The target travels as a value of its own, so a device identifier needs no quoting inside an
    // action name. The notification takes over the new variant's floating reference.
    if (button.target)
      g_notification_add_button_with_target_value(notification, button.label.c_str(), button.action.c_str(),
                                                  g_variant_new_string(button.target->c_str()));
    else
      g_notification_add_button(notification, button.label.c_str(), button.action.c_str());
  }
  g_application_send_notification(text.application.get(), text.id.c_str(), notification);
}

// Which of GLib's ways its notifications go, chosen as GLib chooses once, at the first one of
// the process: the desktop portal inside a sandbox, org.gtk.Notifications when someone owns
// it, otherwise a freedesktop notification server. The first two take plain text by definition.
enum class Backend { unknown, plain, freedesktop };
Backend backend = Backend::unknown;  // GUI thread only

bool inside_sandbox() {
  // Only the exact value "1" counts here; any other setting of the variable is treated as unset.
  const char* portals = g_getenv("GIO_USE_PORTALS");
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || (portals && std::string_view(portals) == "1");
}

void on_capabilities(GObject* bus, GAsyncResult* result, gpointer data) {
  // Takes back the ownership given up when the call was made, so the message is freed however this
  // callback ends.
  std::unique_ptr<TextNotification> text(static_cast<TextNotification*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // A server that does not say what it renders may render markup: escaped, to be safe.
  bool markup = true;
  // Without a reply, after an error or a timeout, markup stays true and the body is escaped.
  if (reply) {
    // Only the array is allocated; its strings point into the reply, which therefore has to live
    // until the search is done.
    g_autofree const gchar** capabilities = nullptr;
    g_variant_get(reply, "(^a&s)", &capabilities);
    markup = capabilities && g_strv_contains(capabilities, "body-markup");
  }
  send_now(*text, markup);
}

void ask_capabilities(std::unique_ptr<TextNotification> text) {
  // Read before the call below, whose last argument gives the message away.
  GDBusConnection* bus = g_application_get_dbus_connection(text->application.get());
  // Asked each time: the server may have changed since the last notification.
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, bus_question_timeout_ms, nullptr, on_capabilities,
                         to_user_data(std::move(text)));
}

void on_gtk_owner(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<TextNotification> text(static_cast<TextNotification*>(data));
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  gboolean owned = FALSE;
  // A failed question leaves owned at FALSE, which leads to the freedesktop path.
  if (reply) g_variant_get(reply, "(b)", &owned);
  // Several messages may be sent before the first answer, and each asks for itself. The first
  // answer to arrive decides; later ones find the backend set and follow it, whatever they say
  // themselves.
  if (backend == Backend::unknown) backend = owned ? Backend::plain : Backend::freedesktop;
  if (backend == Backend::plain) {
    send_now(*text, false);
    return;
  }
  ask_capabilities(std::move(text));
}

}  // namespace

// Call on the GUI thread. The notification may go out after this returns, since two of the three
// paths wait for the bus. A null default_action leaves the notification without one.
void send_text_notification(GApplication* application, const std::string& id, const std::string& title,
                            const std::string& body, const char* default_action,
                            std::vector<NotificationButton> buttons) {
  auto text = std::make_unique<TextNotification>(
      TextNotification{retain(application), id, title, body,
                       default_action ? std::optional<std::string>(default_action) : std::nullopt,
                       std::move(buttons)});
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  // Without a bus there is nobody to ask, so the message goes out as plain text at once.
  if (backend == Backend::unknown && (inside_sandbox() || !bus)) backend = Backend::plain;
  switch (backend) {
    case Backend::plain:
      send_now(*text, false);
      return;
    case Backend::freedesktop:
      ask_capabilities(std::move(text));
      return;
    case Backend::unknown:
      g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "NameHasOwner", g_variant_new("(s)", "org.gtk.Notifications"), G_VARIANT_TYPE("(b)"),
                             G_DBUS_CALL_FLAGS_NONE, bus_question_timeout_ms, nullptr, on_gtk_owner,
                             to_user_data(std::move(text)));
      return;
  }
}

std::string device_offer_text(std::size_t files, const std::string& name) {
  // The number picks the plural form and then fills {count}: in English, 1 gives "Import 1 new
  // photo or video from Camera" and 3 gives "Import 3 new photos and videos from Camera".
  return fill(g_dngettext(GETTEXT_PACKAGE, "Import {count} new photo or video from {name}",
                          "Import {count} new photos and videos from {name}", files),
              {{"count", files}, {"name", name}});
}

ImportNotifications::ImportNotifications(GuiThread& gui, GtkApplication* application,
                                         std::function<bool()> main_window_active, std::function<void()> show_monitor,
                                         std::function<void(const std::string&)> import_device,
                                         std::function<void(const std::string&)> dismiss_device)
    : gui_(gui),
      application_(retain(application)),
      main_window_active_(std::move(main_window_active)),
      show_monitor_(std::move(show_monitor)),
      import_device_(std::move(import_device)),
      dismiss_device_(std::move(dismiss_device)) {
  // The action map keeps its own reference to each action, so the local ones may be dropped at the
  // end of the constructor.
  g_autoptr(GSimpleAction) action = g_simple_action_new(show_monitor_action, nullptr);
  activate_connection_ = SignalConnection(action, g_signal_connect(action, "activate", G_CALLBACK(on_activate), this));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action));
  // The declared string type is what lets the handlers read their parameter unchecked: GIO refuses
  // an activation with a missing or different one.
  g_autoptr(GSimpleAction) import = g_simple_action_new(import_device_action, G_VARIANT_TYPE_STRING);
  import_connection_ =
      SignalConnection(import, g_signal_connect(import, "activate", G_CALLBACK(on_import_device), this));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(import));
  g_autoptr(GSimpleAction) dismiss = g_simple_action_new(dismiss_device_action, G_VARIANT_TYPE_STRING);
  dismiss_connection_ =
      SignalConnection(dismiss, g_signal_connect(dismiss, "activate", G_CALLBACK(on_dismiss_device), this));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(dismiss));
}

void ImportNotifications::offer_device(const DeviceOffer& offer) {
  // The offer is copied into the work, which may run after the caller has moved on. The work also
  // uses this object, so the GUI queue must be closed before the object is destroyed. Unlike the
  // other two kinds, an offer is shown even while the main window is active.
  gui_.post([this, offer](bool closing) {
    if (closing) return;
    expect_gui_thread();
    const std::string show = std::string("app.") + show_monitor_action;
    // One notification per device: a newer count replaces the older one.
    send_text_notification(G_APPLICATION(application_.get()), "veskari-device-" + offer.device,
                           device_offer_text(offer.new_files, offer.name), "", show.c_str(),
                           {{C_("notification button", "Import"), std::string("app.") + import_device_action, offer.device},
                            {_("Not now"), std::string("app.") + dismiss_device_action, offer.device}});
  });
}

void ImportNotifications::on_import_device(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<ImportNotifications*>(data)->import_device_(g_variant_get_string(parameter, nullptr));
}

void ImportNotifications::on_dismiss_device(GSimpleAction*, GVariant* parameter, gpointer data) {
  static_cast<ImportNotifications*>(data)->dismiss_device_(g_variant_get_string(parameter, nullptr));
}

void ImportNotifications::notify(const std::string& title, const std::string& body) {
  gui_.post([this, title, body](bool closing) {
    if (closing) return;
    expect_gui_thread();
    // Asked when the work runs, not when notify was called: window state belongs to the GUI
    // thread, and the user may have switched windows in between.
    if (main_window_active_()) return;
    const std::string action = std::string("app.") + show_monitor_action;
    // One id: a newer word about the queue replaces the older one in the tray.
    send_text_notification(G_APPLICATION(application_.get()), import_notification_id, title, body, action.c_str());
  });
}

void ImportNotifications::import_ended(const ImportSummary& summary) {
  gui_.post([this, summary](bool closing) {
    if (closing) return;
    expect_gui_thread();
    if (main_window_active_()) return;
    const std::string action = std::string("app.") + show_monitor_action;
    std::vector<NotificationButton> buttons;
    // A success with a portal handler set gets "Open the Portal" and then "Show"; a failure, or a
    // run without the handler, gets "Show" alone.
    if (!summary.failure && open_portal_) buttons.push_back({_("Open the Portal"), std::string("app.") + open_portal_action, std::nullopt});
    buttons.push_back({C_("notification button", "Show"), action, std::nullopt});
    // One id for the successes, so a stretch's sum replaces its earlier parts; a failure keeps
    // its own, so the sum does not hide it.
    send_text_notification(G_APPLICATION(application_.get()),
                           summary.failure ? failure_notification_id : summary_notification_id, summary.title,
                           summary.body, action.c_str(), buttons);
  });
}

void ImportNotifications::on_open_portal(std::function<void()> open_portal) {
  // Stored before the action is registered, so an activation finds the function in place. Until
  // this method is called there is neither action nor button.
  open_portal_ = std::move(open_portal);
  g_autoptr(GSimpleAction) action = g_simple_action_new(open_portal_action, nullptr);
  open_portal_connection_ =
      SignalConnection(action, g_signal_connect(action, "activate", G_CALLBACK(on_open_portal_action), this));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action));
}

void ImportNotifications::on_open_portal_action(GSimpleAction*, GVariant*, gpointer data) {
  static_cast<ImportNotifications*>(data)->open_portal_();
}

// Serves both a click on the notification itself and the "Show" button, which name the same
// action.
void ImportNotifications::on_activate(GSimpleAction*, GVariant*, gpointer data) {
  static_cast<ImportNotifications*>(data)->show_monitor_();
}

}  // namespace veskari::shell
