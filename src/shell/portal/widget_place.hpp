#pragma once
// Where a widget of the portal window is, in the window's coordinates, for the state the window
// publishes to window tests (they click there with the real pointer).
#include <gtk/gtk.h>

#include "core/json.hpp"

namespace veskari::shell {

inline OrderedJson widget_place(GtkWidget* widget, GtkWidget* window) {
  int x = 0;
  int y = 0;
  const bool mapped = gtk_widget_get_mapped(widget);
  if (mapped) gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y);
  return {{"visible", mapped},
          {"sensitive", static_cast<bool>(gtk_widget_is_sensitive(widget))},
          {"x", x},
          {"y", y},
          {"width", gtk_widget_get_allocated_width(widget)},
          {"height", gtk_widget_get_allocated_height(widget)}};
}

// A popover is settled once shown whole: GTK fades and slides it in, and a click on its way in
// may miss its buttons.
inline bool popover_settled(GtkWidget* popover) {
  return gtk_widget_get_visible(popover) && gtk_widget_get_opacity(popover) >= 1.0;
}

}  // namespace veskari::shell
