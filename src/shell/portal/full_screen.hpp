#pragma once
// Full screen for the portal window: F11 (or the window menu) enters and leaves it, Escape
// leaves it. GTK hides a window's header bar in full screen, and with it the host the page
// came from, so entering shows a short note over the page that names the host and the way out;
// it goes by itself after a few seconds.
#include <functional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"

namespace veskari::shell {

class FullScreen {
 public:
  // `overlay` holds the view; the note goes over it. `changed` runs when state() changed.
  FullScreen(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, std::function<void()> changed);
  ~FullScreen();

  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  void toggle();
  // Leaves full screen; false when the window was not in it.
  bool leave();
  bool active() const { return active_; }
  OrderedJson state() const;

 private:
  void show_note();
  void hide_note();

  static gboolean on_window_state(GtkWidget* window, GdkEventWindowState* event, gpointer self);
  static gboolean on_note_timeout(gpointer self);

  GtkWindow* window_;  // owns the widgets below
  WebKitWebView* view_;
  std::function<void()> changed_;
  GtkWidget* revealer_;
  GtkWidget* label_;
  bool active_ = false;     // as the window system says
  bool requested_ = false;  // as we last asked
  guint note_timeout_ = 0;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
