#pragma once
// The application's own actions and their keys, active in both windows:
//   app.quit       Ctrl+Q        closes the main window the ordinary way (so the question
//                                 asked during a setup or a staging still comes first),
//                                 then every other window once the main one has gone
//   app.shortcuts  Ctrl+? Ctrl+/  the keyboard shortcuts window (role `shortcuts`)
//   app.about      Shift+F1       the About window (role `about`)
//   app.preferences Ctrl+,       the page's Preferences screen, in the main window
#include <functional>
#include <vector>

#include <gtk/gtk.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class AppActions {
 public:
  // On the GUI thread, once `application` is registered as the primary instance.
  // `main_window` answers the main window while it exists, else null; `preferences` raises it
  // and asks its page for the Preferences screen.
  AppActions(GtkApplication* application, std::function<GtkWindow*()> main_window,
             std::function<void()> preferences = {});
  ~AppActions();

  AppActions(const AppActions&) = delete;
  AppActions& operator=(const AppActions&) = delete;

 private:
  void quit();
  void close_other_windows();
  void show_about();
  void show_shortcuts();
  void show_preferences();
  // The window a new dialog belongs to: the one in front, else the main window.
  GtkWindow* parent_window() const;
  void present_owned(GtkWidget** slot, GtkWidget* window);

  static void on_window_removed(GtkApplication* application, GtkWindow* window, gpointer self);
  static gboolean on_dialog_response(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer self);

  GObjectPtr<GtkApplication> application_;
  std::function<GtkWindow*()> main_window_;
  std::function<void()> preferences_;
  std::vector<GObjectPtr<GSimpleAction>> actions_;
  std::vector<SignalConnection> connections_;
  // Ctrl+Q was pressed and the main window has not gone yet (a question may be open).
  bool quitting_ = false;
  guint response_signal_ = 0;
  gulong response_hook_ = 0;
  GtkWidget* about_ = nullptr;      // while shown; cleared when destroyed
  GtkWidget* shortcuts_ = nullptr;  // likewise
};

}  // namespace veskari::shell
