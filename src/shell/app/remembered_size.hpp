#pragma once
// A window's size and maximised state, remembered across runs the way GNOME applications keep
// them: the window opens with what installations/window_state.hpp knows, fitted to its minimum
// and the screen; then its size is noted whenever it is neither maximised, full screen nor
// tiled, its maximised state whenever that changes, both only in memory, and the file is
// written once, when the window is destroyed.
#include <vector>

#include <gtk/gtk.h>

#include "core/gobject_ptr.hpp"
#include "installations/window_state.hpp"

namespace veskari::shell {

class RememberedSize {
 public:
  // Gives `window`, not yet shown, its remembered size (else `initial`) and maximises it when
  // it was; `minimum` is its smallest size as GTK counts it (without the title bar). `state`
  // outlives this; connect this before any destroy handler that deletes it.
  RememberedSize(GtkWindow* window, WindowState& state, RememberedWindow which, WindowSize initial,
                 WindowSize minimum);

  RememberedSize(const RememberedSize&) = delete;
  RememberedSize& operator=(const RememberedSize&) = delete;

 private:
  static void on_size_allocate(GtkWidget* window, GdkRectangle* allocation, gpointer self);
  static gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer self);
  static void on_destroy(GtkWidget* window, gpointer self);

  WindowState& state_;
  RememberedWindow which_;
  GdkWindowState shown_state_ = static_cast<GdkWindowState>(0);
  std::vector<SignalConnection> connections_;
};

// Writes what the windows have told `state`; a failure is one line on standard error, since
// nothing about a window's size is worth a dialog.
void save_window_state(WindowState& state);

}  // namespace veskari::shell
