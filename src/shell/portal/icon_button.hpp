#pragma once
// The portal window's small buttons: a symbolic icon, a name for screen readers and a tooltip
// that names its key.
#include <gtk/gtk.h>

namespace veskari::shell {

inline GtkWidget* icon_button(const char* icon, const char* name, const char* tooltip) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  atk_object_set_name(gtk_widget_get_accessible(button), name);
  // A click must leave the keyboard with the page (or the find bar) it was in.
  gtk_widget_set_focus_on_click(button, FALSE);
  return button;
}

}  // namespace veskari::shell
