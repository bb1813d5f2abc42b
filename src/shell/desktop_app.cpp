#include "desktop_app.hpp"

#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "asset_scheme.hpp"
#include "bridge_host.hpp"
#include "commands/app_context.hpp"
#include "core/build_config.hpp"
#include "folder_chooser.hpp"
#include "gobject_ptr.hpp"
#include "gui_thread.hpp"
#include "log_record.hpp"
#include "core/resource_dir.hpp"
#include "main_window.hpp"
#include "portal_window.hpp"
#include "window_icon.hpp"

namespace veskari::shell {
namespace {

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

// "0.1.9" → {0, 1, 9}; missing or odd parts count as 0.
std::array<guint16, 3> version_parts(std::string_view version) {
  std::array<guint16, 3> parts{};
  for (auto& part : parts) {
    const auto end = version.find('.');
    const std::string_view piece = version.substr(0, end);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    version = end == std::string_view::npos ? std::string_view{} : version.substr(end + 1);
  }
  return parts;
}

std::string no_window_system_reason() {
  const char* display = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland))
    return "no window system is available (neither DISPLAY nor WAYLAND_DISPLAY is set)";
  const char* tried = gdk_get_display_arg_name();
  return std::string("no window system is available (could not open display ") +
         (tried ? tried : (display && *display ? display : wayland)) + ")";
}

void report_start_failure(std::string_view reason) {
  const std::string line = std::string(build::product_name) + " could not start: " + std::string(reason) + ".\n";
  std::fputs(line.c_str(), stderr);
}

// The action a notification's click activates; its handler raises the window on the monitor.
constexpr const char* show_monitor_action = "show-import-monitor";
constexpr const char* import_notification_id = "veskari-import";

class DesktopShell : public ImportNotices {
 public:
  int run(int argc, char** argv);
  void notify(const std::string& title, const std::string& body) override;

 private:
  GObjectPtr<GtkApplication> make_application(GApplicationFlags extra_flags);
  bool start_window_system();
  int open_main_window();
  void focus_existing_desktop();
  void take_files(GApplicationCommandLine* line);
  void start_failed(const std::string& reason);

  static int on_command_line(GApplication* application, GApplicationCommandLine* line, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer self);
  static void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);
  static void on_show_monitor(GSimpleAction* action, GVariant* parameter, gpointer self);
  static gboolean on_terminate(gpointer self);
  GtkWindow* main_gtk_window() const;
  bool main_window_focused() const;

  const bool automation_ = automation_requested();
  GObjectPtr<GtkApplication> application_;
  AppContext context_;
  GuiThread gui_{g_main_context_default()};
  std::unique_ptr<AssetScheme> assets_;
  std::unique_ptr<PortalWindowHost> portal_;
  // Before the bridge, so it outlives the command threads that may wait on it.
  std::unique_ptr<FolderChooserHost> folders_;
  std::unique_ptr<BridgeHost> bridge_;
  std::unique_ptr<MainWindow> main_;
  SignalConnection command_line_connection_;
  std::vector<SignalConnection> connections_;
  std::vector<WeakSignalConnection> automation_connections_;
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
  record_warnings_if_asked();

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
  portal_ = std::make_unique<PortalWindowHost>(gui_, application_.get(), webkit_web_context_get_default(), automation_);
  context_.portal_windows = portal_.get();
  folders_ = std::make_unique<FolderChooserHost>(gui_, [this] { return main_gtk_window(); });
  context_.folder_chooser = folders_.get();
  {
    g_autoptr(GSimpleAction) show_monitor = g_simple_action_new(show_monitor_action, nullptr);
    connections_.emplace_back(show_monitor, g_signal_connect(show_monitor, "activate", G_CALLBACK(on_show_monitor), this));
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(show_monitor));
  }
  context_.import_notices = this;
  // Ended by the session (log-out) or Ctrl+C in a terminal: stop what runs, as "Stop and
  // quit" does, and close the windows the ordinary way.
  const guint terminate_source = g_unix_signal_add(SIGTERM, on_terminate, this);
  const guint interrupt_source = g_unix_signal_add(SIGINT, on_terminate, this);
  WebKitWebContext* web = webkit_web_context_get_default();
  connections_.emplace_back(web, g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), this));

  // 6 and 7. The main window opens from the `command-line` signal; the loop runs until the
  // last window has closed.
  const int status = g_application_run(G_APPLICATION(application_.get()), argc, argv);
  g_source_remove(terminate_source);
  g_source_remove(interrupt_source);
  gui_.close();
  // A chooser still open answers its command now, so the command threads can end.
  folders_->close();
  context_.portal_windows = nullptr;
  context_.import_notices = nullptr;
  context_.folder_chooser = nullptr;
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
  WebKitWebContext* web = webkit_web_context_get_default();
  if (!web) {
    report_start_failure("the web view could not be initialised");
    return false;
  }
  assets_ = std::make_unique<AssetScheme>(web);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    connections_.emplace_back(web,
                              g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this));
  }
  return true;
}

int DesktopShell::open_main_window() {
  auto window = MainWindow::create(MainWindowParts{
      application_.get(), webkit_web_context_get_default(), *bridge_, *assets_, automation_,
      [this](const std::string& reason) { start_failed(reason); }});
  if (!window) {
    report_start_failure(window.error());
    return start_failure_status;
  }
  main_ = std::move(*window);
  return 0;
}

void DesktopShell::focus_existing_desktop() {
  if (main_) main_->raise();
}

void DesktopShell::start_failed(const std::string& reason) {
  report_start_failure(reason);
  start_failed_ = true;
  g_application_quit(G_APPLICATION(application_.get()));
}

int DesktopShell::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  if (!g_application_command_line_get_is_remote(line)) {
    if (const int status = self->open_main_window(); status != 0) return status;
  } else {
    self->focus_existing_desktop();
  }
  self->take_files(line);
  return 0;
}

// The launch's arguments are files to import, byte for byte as given (a second launch sends
// its own over the bus, with its working folder). They wait until the page takes them: a
// first launch's page asks once it has decided what to show, a running page on the nudge.
void DesktopShell::take_files(GApplicationCommandLine* line) {
  int count = 0;
  g_auto(GStrv) given = g_application_command_line_get_arguments(line, &count);
  if (count <= 1) return;
  std::vector<std::string> arguments(given + 1, given + count);
  const char* cwd = g_application_command_line_get_cwd(line);
  g_autofree char* own_cwd = cwd ? nullptr : g_get_current_dir();
  const auto files = files_from_arguments(arguments, cwd ? cwd : own_cwd);
  if (files.empty()) return;
  context_.opened_files.add(files);
  context_.events.send("import", OrderedJson{{"type", "open-files"}});
}

void DesktopShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  // WebDriver compares the browserName it was asked for with this name.
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, build::product_name);
  const auto [major, minor, micro] = version_parts(build::version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  // WebKit owns the session and ends it by itself (a web process of a driven page that dies
  // ends it): a reference of ours would keep the retired session taking the driver's next
  // message, which crashed the program.
  self->automation_connections_.emplace_back(
      session, g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self));
}

WebKitWebView* DesktopShell::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  return self->main_ ? self->main_->view() : nullptr;
}

// Left alone, WebKit would save a download into the download folder by itself, over a file
// of the same name. Only the portal window's downloads go on, through its own save dialog;
// any other is cancelled before it has a destination.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void DesktopShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  if (self->portal_ && self->portal_->take_download(download)) return;
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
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

void DesktopShell::notify(const std::string& title, const std::string& body) {
  gui_.post([this, title, body](bool closing) {
    if (closing) return;
    expect_gui_thread();
    if (main_window_focused()) return;
    g_autoptr(GNotification) notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    const std::string action = std::string("app.") + show_monitor_action;
    g_notification_set_default_action(notification, action.c_str());
    // One id: a newer word about the queue replaces the older one in the tray.
    g_application_send_notification(G_APPLICATION(application_.get()), import_notification_id, notification);
  });
}

void DesktopShell::on_show_monitor(GSimpleAction*, GVariant*, gpointer data) {
  auto* self = static_cast<DesktopShell*>(data);
  self->focus_existing_desktop();
  self->context_.events.send("import", OrderedJson{{"type", "show-monitor"}});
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
