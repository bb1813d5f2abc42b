#include "app/desktop_app.hpp"

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gunixconnection.h>
#include <gio/gunixcredentialsmessage.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_actions.hpp"
#include "app/appearance.hpp"
#include "app/automation_hooks.hpp"
#include "app/background_hold.hpp"
#include "app/file_choosers.hpp"
#include "app/import_notifications.hpp"
#include "app/launch_files.hpp"
#include "app/log_record.hpp"
#include "app/remembered_size.hpp"
#include "app/web_sandbox.hpp"
#include "app/window_icon.hpp"
#include "bridge/bridge_host.hpp"
#include "commands/app_context.hpp"
#include "commands/background_mode.hpp"
#include "commands/device_service.hpp"
#include "core/build_config.hpp"
#include "core/gobject_ptr.hpp"
#include "core/resource_dir.hpp"
#include "core/translation.hpp"
#include "main_window/asset_scheme.hpp"
#include "main_window/main_window.hpp"
#include "portal/download_gate.hpp"
#include "portal/portal_window.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

// The early connection's answer: the application holds the connection from its registration on.
void take_bus(GObject*, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_finish(result, &error);
}

// The early connection registers GIO's address and socket types on GLib's worker thread while
// this thread initialises GTK's and the web engine's classes, some of which use the same types.
// GLib's type system deadlocks there: a registration that adds an interface waits for every
// class being initialised, and such a class waits for the registration it needs. So the types
// that connection makes are registered on this thread first, before the two run side by side.
void register_bus_types() {
  for (GType type : {G_TYPE_INET_ADDRESS, G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_PROXY_ADDRESS, G_TYPE_NETWORK_ADDRESS,
                     G_TYPE_SOCKET, G_TYPE_SOCKET_CLIENT, G_TYPE_SOCKET_CONNECTION, G_TYPE_TCP_CONNECTION,
                     G_TYPE_UNIX_SOCKET_ADDRESS, G_TYPE_UNIX_CONNECTION, G_TYPE_UNIX_CREDENTIALS_MESSAGE,
                     G_TYPE_UNIX_FD_LIST, G_TYPE_CREDENTIALS, G_TYPE_DBUS_CONNECTION, G_TYPE_DBUS_AUTH_OBSERVER,
                     G_TYPE_DBUS_MESSAGE})
    g_type_ensure(type);
}

// Takes a signal and does nothing: the program is already ending.
gboolean ignore_signal(gpointer) { return G_SOURCE_CONTINUE; }

constexpr int start_failure_status = 101;

// GApplication's own command-line handling would parse options (--help, GTK's --display)
// before the instances meet. This program's arguments are only files: answering "not handled"
// here sends argv untouched to the `command-line` signal, in this process when it is the
// first instance, or in the running one over the session bus.
gboolean forward_arguments_untouched(GApplication*, gchar***, int*) { return FALSE; }

void application_class_init(gpointer klass, gpointer) {
  G_APPLICATION_CLASS(klass)->local_command_line = forward_arguments_untouched;
}

GType desktop_application_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_APPLICATION, "VeskariDesktopApplication", static_cast<guint>(sizeof(GtkApplicationClass)),
      application_class_init, static_cast<guint>(sizeof(GtkApplication)), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

bool automation_requested() {
  const char* value = g_getenv("VESKARI_DESKTOP_AUTOMATION");
  return value && std::string_view(value) == "1";
}

std::string no_window_system_reason() {
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return _("no window system is available (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  const char* tried = gdk_get_display_arg_name();
  return fill(_("no window system is available (could not open display {display})"),
              {{"display", tried ? tried : (display && *display ? display : wayland)}});
}

void report_start_failure(std::string_view reason) {
  const std::string line =
      fill(_("{product} could not start: {reason}."), {{"product", build::product_name}, {"reason", reason}}) + "\n";
  std::fputs(line.c_str(), stderr);
}

class DesktopShell {
 public:
  int run(int argc, char** argv);

 private:
  GObjectPtr<GtkApplication> make_application(GApplicationFlags extra_flags);
  bool start_window_system();
  bool start_sandbox();
  int open_main_window();
  void focus_existing_desktop();
  void take_files(GApplicationCommandLine* line);
  void start_failed(const std::string& reason);

  void show_monitor();
  void import_offered_device(const std::string& device);

  static int on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer self);
  static gboolean on_terminate(gpointer self);
  GtkWindow* main_gtk_window() const;
  bool main_window_focused() const;

  const bool automation_ = automation_requested();
  // Started first, so that it runs while the window system starts (web_sandbox.hpp).
  std::optional<SandboxCheck> sandbox_check_;
  GObjectPtr<GtkApplication> application_;
  std::unique_ptr<Appearance> appearance_;
  std::unique_ptr<AppActions> actions_;
  AppContext context_;
  GuiThread gui_{g_main_context_default()};
  // The engine's folders and the one web context every view uses, before all that uses it.
  WebFolders web_folders_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<AssetScheme> assets_;
  std::unique_ptr<AutomationHooks> automation_hooks_;
  // The windows' sizes and zoom levels across runs, read once the instance is the first one;
  // before the windows, which write it as they go.
  std::unique_ptr<WindowState> window_state_;
  std::unique_ptr<PortalWindowHost> portal_;
  // Before the bridge, so it outlives the command threads that may wait on it.
  std::unique_ptr<FolderChooserHost> folders_;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<MainWindow> main_;
  // After the windows: a notification posted late still finds the main window's state.
  std::unique_ptr<ImportNotifications> notifications_;
  std::unique_ptr<BackgroundHold> background_;
  std::unique_ptr<DownloadGate> downloads_;
  SignalConnection command_line_connection_;
  bool start_failed_ = false;
};

GObjectPtr<GtkApplication> DesktopShell::make_application(GApplicationFlags extra_flags) {
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | extra_flags);
  auto application = adopt(GTK_APPLICATION(
      g_object_new(desktop_application_type(), "application-id", build::app_id, "flags", flags, nullptr)));
  command_line_connection_ = SignalConnection(
      application.get(), g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), this));
  return application;
}

int DesktopShell::run(int argc, char** argv) {
  // Writes to a closed pipe or socket (a child that quit, a browser that hung up on a
  // loopback server) must fail as a value, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before anything asks GLib for the user's cache folder.
  auto folders = claim_web_folders();
  if (!folders) {
    report_start_failure(folders.error());
    return start_failure_status;
  }
  web_folders_ = std::move(*folders);
  record_warnings_if_asked();
  // What the start waits for runs meanwhile: the check that the sandbox can start, and the
  // connection to the session bus, which the single-instance guard then takes over (GIO
  // keeps one connection a process).
  sandbox_check_.emplace();
  register_bus_types();
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, take_bus, nullptr);

  // 1. The single-instance guard: the application identifier on the session bus.
  application_ = make_application(G_APPLICATION_DEFAULT_FLAGS);
  // 2. The shared server slots exist from here on (members of context_).
  if (auto dir = default_resource_dir()) context_.resource_dir = *dir;
  // 3. The command dispatch.
  bridge_ = std::make_unique<BridgeHost>(context_, gui_);
  // 4. The window system and the web view.
  if (!start_window_system()) return start_failure_status;

  // 5. Another instance running for this user takes our arguments and raises its window.
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error)) {
    // The bus is there but the guard cannot work: start without it.
    application_ = make_application(G_APPLICATION_NON_UNIQUE);
    g_clear_error(&error);
    if (!g_application_register(G_APPLICATION(application_.get()), nullptr, &error)) {
      report_start_failure(error->message);
      return start_failure_status;
    }
  }
  if (g_application_get_is_remote(G_APPLICATION(application_.get()))) {
    g_application_run(G_APPLICATION(application_.get()), argc, argv);
    return 0;  // also when the running instance could not be told
  }
  // Light or dark as the desktop prefers, known before the first window shows; then the
  // application's actions and keys (quit, about, shortcuts).
  appearance_ = std::make_unique<Appearance>(g_application_get_dbus_connection(G_APPLICATION(application_.get())));
  actions_ = std::make_unique<AppActions>(
      application_.get(), [this] { return main_gtk_window(); },
      [this] {
        focus_existing_desktop();
        context_.events.send("app", OrderedJson{{"type", "preferences"}});
      });
  // 6. The web processes' sandbox, before the first of them starts.
  if (!start_sandbox()) return start_failure_status;
  WebKitWebContext* web = web_context_.get();
  window_state_ = std::make_unique<WindowState>(WindowState::default_path());
  portal_ = std::make_unique<PortalWindowHost>(gui_, application_.get(), web, *window_state_, automation_);
  context_.portal_windows = portal_.get();
  downloads_ = std::make_unique<DownloadGate>(
      web, [this](WebKitDownload* download) { return portal_->take_download(download); });
  folders_ = std::make_unique<FolderChooserHost>(gui_, [this] { return main_gtk_window(); });
  context_.folder_chooser = folders_.get();
  context_.file_chooser = folders_.get();
  notifications_ = std::make_unique<ImportNotifications>(
      gui_, application_.get(), [this] { return main_window_focused(); }, [this] { show_monitor(); },
      [this](const std::string& device) { import_offered_device(device); },
      [this](const std::string& device) { context_.devices.dismiss(device); });
  // The page knows which portal the installation has (a home server's address, or its local
  // portal to start): it opens it as its own "Open your portal" does.
  notifications_->on_open_portal([this] {
    focus_existing_desktop();
    context_.events.send("import", OrderedJson{{"type", "open-portal"}});
  });
  context_.import_notices = notifications_.get();
  start_device_service(context_);
  // The watched folders are watched from the start, whether or not a page ever asks about them
  // (at login the program runs with no window at all).
  context_.watched_folders.start();
  // While the background switch is on, closing the main window leaves the program running.
  background_ = std::make_unique<BackgroundHold>(gui_, application_.get());
  context_.background = background_.get();
  // Ended by the session (log-out) or Ctrl+C in a terminal: stop what runs, as "Stop and
  // quit" does, and close the windows the ordinary way.
  const guint terminate_source = g_unix_signal_add(SIGTERM, on_terminate, this);
  const guint interrupt_source = g_unix_signal_add(SIGINT, on_terminate, this);

  // 7 and 8. The main window opens from the `command-line` signal; the loop runs until the
  // last window has closed.
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  // Windows still open when the loop ends (Quit, the session's end) write what they know.
  save_window_state(*window_state_);
  actions_.reset();  // before the windows it asks about go
  context_.devices.stop();
  context_.background = nullptr;
  background_.reset();
  gui_.close();
  // A portal pages build still running ends with its tool, before what it reports to goes.
  context_.portal_pages.stop();
  // A chooser still open answers its command now, so the command threads can end.
  folders_->close();
  context_.portal_windows = nullptr;
  context_.import_notices = nullptr;
  notifications_.reset();
  context_.folder_chooser = nullptr;
  context_.file_chooser = nullptr;
  // A SIGTERM that comes while the program is already ending (a session that asks twice)
  // must not cut that short: from here to the exit the signals are taken and do nothing.
  // The new watches come first: GLib gives a signal back its default action (death) as soon
  // as its last watch is removed, so removing first would leave a moment without any.
  g_unix_signal_add(SIGTERM, ignore_signal, nullptr);
  g_unix_signal_add(SIGINT, ignore_signal, nullptr);
  g_source_remove(terminate_source);
  g_source_remove(interrupt_source);
  return start_failed_ ? start_failure_status : status;
}

bool DesktopShell::start_window_system() {
  // The windows' class is the application identifier, so the desktop groups them with the
  // launcher named after it.
  g_set_prgname(build::app_id);
  g_set_application_name(build::product_name);
  if (!gtk_init_check(nullptr, nullptr)) {
    report_start_failure(no_window_system_reason());
    return false;
  }
  gdk_set_program_class(build::app_id);  // after init, which sets its own from the program name
  if (auto icon = load_window_icon()) gtk_window_set_default_icon(icon->get());
  web_context_ = make_web_context(web_folders_);
  WebKitWebContext* web = web_context_.get();
  if (!web) {
    report_start_failure(_("the web view could not be initialised"));
    return false;
  }
  assets_ = std::make_unique<AssetScheme>(web);
  if (automation_)
    automation_hooks_ = std::make_unique<AutomationHooks>(web, [this] { return main_ ? main_->view() : nullptr; });
  return true;
}

bool DesktopShell::start_sandbox() {
  const bool bus = g_application_get_dbus_connection(G_APPLICATION(application_.get())) != nullptr;
  auto sandbox = enable_web_sandbox(web_context_.get(), bus, *sandbox_check_);
  if (!sandbox) {
    report_start_failure(sandbox.error());
    // Started from a menu, the user sees no standard error: the same sentence in a window.
    const std::string title = fill(_("{product} could not start"), {{"product", build::product_name}});
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               title.c_str());
    const std::string reason = sandbox.error() + ".";
    std::string sentence = reason;
    sentence[0] = static_cast<char>(g_ascii_toupper(sentence[0]));
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", sentence.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), build::product_name);
    gtk_window_set_role(GTK_WINDOW(dialog), "start-failure");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return false;
  }
  if (*sandbox == SandboxState::off_by_request) {
    const std::string line =
        fill(_("{product}: web pages run without a sandbox, because {variable} is set."),
             {{"product", build::product_name}, {"variable", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}}) +
        "\n";
    std::fputs(line.c_str(), stderr);
  }
  return true;
}

int DesktopShell::open_main_window() {
  auto window = MainWindow::create(MainWindowParts{
      application_.get(), web_context_.get(), *bridge_, *assets_, context_.work, *window_state_, automation_,
      [this](const std::string& reason) { start_failed(reason); }});
  if (!window) {
    report_start_failure(window.error());
    return start_failure_status;
  }
  main_ = std::move(*window);
  return 0;
}

void DesktopShell::focus_existing_desktop() {
  if (main_ && main_->view()) main_->raise();
  // Working in the background, the program lives on without its window: a launch opens it.
  else if (background_ && background_->holding()) (void)open_main_window();
}

void DesktopShell::start_failed(const std::string& reason) {
  report_start_failure(reason);
  start_failed_ = true;
  g_application_quit(G_APPLICATION(application_.get()));
}

int DesktopShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  // Started at login (--background): no window, only the watching; a later launch opens it.
  const bool background = launched_in_background(line);
  if (!g_application_command_line_get_is_remote(line)) {
    if (!background)
      if (const int status = self->open_main_window(); status != 0) return status;
  } else if (!background) {
    self->focus_existing_desktop();
  }
  self->take_files(line);
  return 0;
}

// The launch's files wait until the page takes them: a first launch's page asks once it has
// decided what to show, a running page on the nudge.
void DesktopShell::take_files(GApplicationCommandLine* line) {
  const auto files = launch_files(line);
  if (files.empty()) return;
  context_.opened_files.add(files);
  context_.events.send("import", OrderedJson{{"type", "open-files"}});
}

GtkWindow* DesktopShell::main_gtk_window() const {
  if (!main_ || !main_->view()) return nullptr;
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(main_->view()));
  return GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr;
}

bool DesktopShell::main_window_focused() const {
  GtkWindow* window = main_gtk_window();
  return window && gtk_window_is_active(window);
}

void DesktopShell::show_monitor() {
  focus_existing_desktop();
  context_.events.send("import", OrderedJson{{"type", "show-monitor"}});
}

// A notification's Import: into the installation its offer was counted for; should that fail
// (the device went), the monitor says what there is.
void DesktopShell::import_offered_device(const std::string& device) {
  if (!context_.devices.import(device, std::string(), false)) show_monitor();
}

gboolean DesktopShell::on_terminate(gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  self->context_.work.cancel();
  g_application_quit(G_APPLICATION(self->application_.get()));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
  DesktopShell shell;
  return shell.run(argc, argv);
}

}  // namespace veskari::shell
