/*
 * Posts each notice to the GUI thread, where it is dropped if the main window is active and
 * otherwise sent through the application. A click comes back as an application action, which the
 * constructor registers and whose handler runs `show_monitor_`.
 */
#include "import_notifications.hpp"

namespace veskari::shell {
namespace {

constexpr const char* show_monitor_action = "show-import-monitor";
constexpr const char* import_notification_id = "veskari-import";

}  // namespace

ImportNotifications::ImportNotifications(GuiThread& gui, GtkApplication* application,
                                         std::function<bool()> main_window_active, std::function<void()> show_monitor)
    : gui_(gui),
      application_(retain(application)),
      main_window_active_(std::move(main_window_active)),
      show_monitor_(std::move(show_monitor)) {
  g_autoptr(GSimpleAction) action = g_simple_action_new(show_monitor_action, nullptr);
  activate_connection_ = SignalConnection(action, g_signal_connect(action, "activate", G_CALLBACK(on_activate), this));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(action));
}

void ImportNotifications::notify(const std::string& title, const std::string& body) {
  // Title and body are captured as copies because `notify` returns without waiting. The work also
  // holds `this`, so the object must outlive what is queued.
  gui_.post([this, title, body](bool closing) {
    if (closing) return;
    expect_gui_thread();
    if (main_window_active_()) return;
    g_autoptr(GNotification) notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    // The action is registered under its bare name but addressed with the application's prefix,
    // giving "app.show-import-monitor".
    const std::string action = std::string("app.") + show_monitor_action;
    g_notification_set_default_action(notification, action.c_str());
    // One id: a newer word about the queue replaces the older one in the tray.
    g_application_send_notification(G_APPLICATION(application_.get()), import_notification_id, notification);
  });
}

void ImportNotifications::on_activate(GSimpleAction*, GVariant*, gpointer data) {
  static_cast<ImportNotifications*>(data)->show_monitor_();
}

}  // namespace veskari::shell
