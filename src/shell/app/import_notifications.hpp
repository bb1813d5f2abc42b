#pragma once
// Desktop notifications about the import queue, posted only while the main window is not the
// active one; clicking one raises the window on the import monitor.
#include <functional>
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
// string that action is given.
struct NotificationButton {
  std::string label;
  std::string action;
  std::string target;
};

// Sends a desktop notification whose title and body are plain text, as `id` of `application`
// (a newer one of the same id replaces it), clicking it running `default_action` when given,
// with `buttons` after its text.
void send_text_notification(GApplication* application, const std::string& id, const std::string& title,
                            const std::string& body, const char* default_action = nullptr,
                            std::vector<NotificationButton> buttons = {});

class ImportNotifications final : public ImportNotices {
 public:
  // Adds the notification's action to `application`. `main_window_active` tells whether the
  // user is looking at the main window; `show_monitor` runs when a notification is clicked.
  ImportNotifications(GuiThread& gui, GtkApplication* application, std::function<bool()> main_window_active,
                      std::function<void()> show_monitor);

  // From any thread.
  void notify(const std::string& title, const std::string& body) override;

 private:
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);

  GuiThread& gui_;
  GObjectPtr<GtkApplication> application_;
  std::function<bool()> main_window_active_;
  std::function<void()> show_monitor_;
  SignalConnection activate_connection_;
};

}  // namespace veskari::shell
