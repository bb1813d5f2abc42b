#include "app/remembered_size.hpp"

#include <cstdio>
#include <string>

#include "core/build_config.hpp"

namespace veskari::shell {
namespace {

// The work area of the monitor the window will most likely open on (the primary one, else
// the first); 0 by 0 when there is none.
WindowSize screen_of(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return {area.width, area.height};
}

// States whose size is the window manager's, not one the user chose.
constexpr int not_the_users_size = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                                   GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                                   GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED |
                                   GDK_WINDOW_STATE_RIGHT_TILED | GDK_WINDOW_STATE_ICONIFIED |
                                   GDK_WINDOW_STATE_WITHDRAWN;

}  // namespace

RememberedSize::RememberedSize(GtkWindow* window, WindowState& state, RememberedWindow which, WindowSize initial,
                               WindowSize minimum)
    : state_(state), which_(which) {
  const WindowSize size = fitted_window_size(state.size(which), initial, minimum, screen_of(window));
  gtk_window_set_default_size(window, size.width, size.height);
  if (size.maximized) gtk_window_maximize(window);
  auto connect = [this, window](const char* signal, GCallback handler) {
    connections_.emplace_back(window, g_signal_connect(window, signal, handler, this));
  };
  connect("size-allocate", G_CALLBACK(on_size_allocate));
  connect("window-state-event", G_CALLBACK(on_window_state));
  connect("destroy", G_CALLBACK(on_destroy));
}

void RememberedSize::on_size_allocate(GtkWidget* widget, GdkRectangle*, gpointer data) {
  auto* self = static_cast<RememberedSize*>(data);
  // Only what the user sees and chose: no size from before the window is shown, none that
  // belongs to a maximised, full-screen or tiled window.
  if (!gtk_widget_get_mapped(widget) || (self->shown_state_ & not_the_users_size) != 0) return;
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  self->state_.set_size(self->which_, width, height);
}

gboolean RememberedSize::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<RememberedSize*>(data);
  self->shown_state_ = event->new_window_state;
  // A window being hidden loses its states with the window manager: that is no choice.
  if ((event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0 &&
      (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0)
    self->state_.set_maximized(self->which_, (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0);
  return FALSE;
}

void RememberedSize::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<RememberedSize*>(data);
  save_window_state(self->state_);
  self->connections_.clear();
}

void save_window_state(WindowState& state) {
  if (auto saved = state.save(); !saved) {
    const std::string line = std::string(build::product_name) + ": " + saved.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

}  // namespace veskari::shell
