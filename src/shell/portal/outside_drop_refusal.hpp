#pragma once
// Drags from other programs over the portal window's web view: refused here, before WebKit's
// own handlers see them (the pointer shows that nothing can be dropped). Left to WebKit, a
// dropped file would replace the portal with the file itself or hand it to the remote page,
// and under quick successive drags WebKit's drop handling was seen working on a drag that
// had already been freed, which ended the program. Drags that start inside the
// program (an element or a link moved within the page) go on to WebKit as before.
#include <vector>

#include <gtk/gtk.h>

#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class OutsideDropRefusal {
 public:
  explicit OutsideDropRefusal(GtkWidget* view);

  OutsideDropRefusal(const OutsideDropRefusal&) = delete;
  OutsideDropRefusal& operator=(const OutsideDropRefusal&) = delete;

 private:
  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                               guint info, guint time, gpointer self);

  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
