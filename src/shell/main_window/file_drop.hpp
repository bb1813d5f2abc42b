#pragma once
// File drag-and-drop over the main window's web view. GTK calls handlers connected here
// before WebKit's own, so every file drag is answered here and WebKit never sees it: a drop
// cannot navigate the page or reach it as a browser drop event. Each change is reported as
// a DragEvent to `sink`.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <gtk/gtk.h>

#include "core/gobject_ptr.hpp"
#include "main_window/drop_events.hpp"

namespace veskari::shell {

class FileDropTarget {
 public:
  using Sink = std::function<void(const DragEvent&)>;

  FileDropTarget(GtkWidget* view, Sink sink);
  ~FileDropTarget();

  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

 private:
  enum class Phase { Idle, Entering, Over, Dropping };

  static gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                               guint info, guint time, gpointer self);
  static gboolean on_leave_settled(gpointer self);

  DragPosition physical(gint x, gint y) const;
  GdkAtom offered_uri_list(GdkDragContext* context) const;
  void cancel_pending_leave();

  GtkWidget* view_;
  Sink sink_;
  struct TargetListUnref {
    void operator()(GtkTargetList* list) const noexcept { gtk_target_list_unref(list); }
  };
  std::unique_ptr<GtkTargetList, TargetListUnref> targets_;
  Phase phase_ = Phase::Idle;
  DragPosition position_;
  guint pending_leave_ = 0;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
