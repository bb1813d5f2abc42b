#pragma once
// Desktop notifications about the import queue, posted only while the main window is not the
// active one; clicking one raises the window on the import monitor.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "commands/app_context.hpp"
#include "core/gobject_ptr.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {

// GLib hands the body as it is to a freedesktop notification server, and one that says
// "body-markup" would read tags in it (links, images from file: addresses): for that server
// the body goes escaped. On the GUI thread; never fails (no server, no notification).
// One button of a notification: its label, the application's action it runs ("app.…") and the
// string that action is given (none for an action without a parameter).
struct NotificationButton {
  std::string label;
  std::string action;
  std::optional<std::string> target;
};

// Sends a desktop notification whose title and body are plain text, as `id` of `application`
// (a newer one of the same id replaces it), clicking it running `default_action` when given,
// with `buttons` after its text.
void send_text_notification(GApplication* application, const std::string& id, const std::string& title,
                            const std::string& body, const char* default_action = nullptr,
                            std::vector<NotificationButton> buttons = {});

// The sentence a device's offer is told with: "Import N new photos and videos from NAME"
// ("Import 1 new photo or video from NAME" for one).
std::string device_offer_text(std::size_t files, const std::string& name);

class ImportNotifications final : public ImportNotices {
 public:
  // Adds the notification's action to `application`. `main_window_active` tells whether the
  // user is looking at the main window; `show_monitor` runs when a notification is clicked.
  // `import_device` and `dismiss_device` run for a device offer's Import and Not now, with
  // the device's identity.
  ImportNotifications(GuiThread& gui, GtkApplication* application, std::function<bool()> main_window_active,
                      std::function<void()> show_monitor, std::function<void(const std::string&)> import_device,
                      std::function<void(const std::string&)> dismiss_device);

  // What an ended import's "Open the Portal" runs (on the GUI thread); without it the button
  // is not offered.
  void on_open_portal(std::function<void()> open_portal);

  // From any thread.
  void notify(const std::string& title, const std::string& body) override;
  void offer_device(const DeviceOffer& offer) override;
  void import_ended(const ImportSummary& summary) override;

 private:
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_import_device(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_dismiss_device(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_open_portal_action(GSimpleAction* action, GVariant* parameter, gpointer self);

  GuiThread& gui_;
  GObjectPtr<GtkApplication> application_;
  std::function<bool()> main_window_active_;
  std::function<void()> show_monitor_;
  std::function<void(const std::string&)> import_device_;
  std::function<void(const std::string&)> dismiss_device_;
  std::function<void()> open_portal_;
  SignalConnection activate_connection_;
  SignalConnection open_portal_connection_;
  SignalConnection import_connection_;
  SignalConnection dismiss_connection_;
};

}  // namespace veskari::shell
