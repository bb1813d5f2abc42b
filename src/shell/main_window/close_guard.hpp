#pragma once
// Closing the main window while a setup or a staging runs. The window asks first (a native
// dialog: keep working, or stop and quit); stopping cancels a setup, and the window stays
// open, the application and its single-instance guard with it, until the work has really
// ended: a second launch meanwhile raises this window instead of starting a second program
// on the same installation.
#include <gtk/gtk.h>

#include "commands/running_work.hpp"
#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class CloseGuard {
 public:
  // Watches `window`'s close requests; `work` tells what runs.
  CloseGuard(GtkWidget* window, RunningWork& work);
  ~CloseGuard();

  CloseGuard(const CloseGuard&) = delete;
  CloseGuard& operator=(const CloseGuard&) = delete;

  // On the GUI thread, after a command has answered: closes the window when the user asked
  // to quit and nothing runs any more.
  void work_settled();

 private:
  static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer self);
  static void on_response(GtkDialog* dialog, int response, gpointer self);
  void close_dialog();

  GtkWidget* window_;
  RunningWork& work_;
  bool quitting_ = false;
  GtkWidget* dialog_ = nullptr;  // owned by GTK while shown
  SignalConnection delete_connection_;
  SignalConnection response_connection_;
};

}  // namespace veskari::shell
