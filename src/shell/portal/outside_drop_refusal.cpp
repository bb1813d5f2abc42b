/*
 * Stands in front of a widget's drag handlers and takes over the drags that come from another
 * program. Each of the four handlers asks from_outside() first and lets inside drags through
 * untouched. Motion and drop end the emission by returning TRUE; the other two signals have no
 * return value and are stopped by name.
 */
#include "portal/outside_drop_refusal.hpp"

namespace veskari::shell {
namespace {

// A drag that began in another program has no source widget in this one.
bool from_outside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

}  // namespace

OutsideDropRefusal::OutsideDropRefusal(GtkWidget* view) {
  connections_.emplace_back(view, g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this));
}

gboolean OutsideDropRefusal::on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_outside(context)) return FALSE;
  // An action of 0 tells the source that nothing can be dropped here.
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

void OutsideDropRefusal::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (from_outside(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean OutsideDropRefusal::on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_outside(context)) return FALSE;
  // A drop must still be finished, here as unsuccessful and with nothing to delete, or the source
  // would go on waiting for its end.
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void OutsideDropRefusal::on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*,
                                          guint, guint, gpointer) {
  if (from_outside(context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace veskari::shell
