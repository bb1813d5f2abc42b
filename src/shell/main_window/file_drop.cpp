/*
 * Handles the view's drag signals ahead of WebKit and reports them to the sink as Enter, Over,
 * Leave and Drop. phase_ links the callbacks: the first motion requests the data and waits in
 * Entering, its arrival sends Enter and moves to Over, and a drop requests the data again and
 * waits in Dropping. Leaves are delayed to an idle callback, so that a motion or drop that follows
 * can cancel them.
 */
#include "main_window/file_drop.hpp"

#include <string>

#include "commands/handed_over_files.hpp"

namespace veskari::shell {

FileDropTarget::FileDropTarget(GtkWidget* view, Sink sink)
    : view_(view), sink_(std::move(sink)), targets_(gtk_target_list_new(nullptr, 0)) {
  gtk_target_list_add_uri_targets(targets_.get(), 0);
  connections_.emplace_back(view, g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), this));
  connections_.emplace_back(view, g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), this));
}

// The idle source holds a raw pointer to this object and must not outlive it.
FileDropTarget::~FileDropTarget() { cancel_pending_leave(); }

// GTK reports logical pixels, so the point 100, 40 at scale factor 2 becomes 200, 80.
DragPosition FileDropTarget::physical(gint x, gint y) const {
  const int scale = gtk_widget_get_scale_factor(view_);
  return {static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

// Gives GDK_NONE when the drag offers no URI list, which the callers treat as a refusal.
GdkAtom FileDropTarget::offered_uri_list(GdkDragContext* context) const {
  return gtk_drag_dest_find_target(view_, context, targets_.get());
}

void FileDropTarget::cancel_pending_leave() {
  if (pending_leave_ != 0) g_source_remove(std::exchange(pending_leave_, 0));
}

gboolean FileDropTarget::on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                   gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  // The pointer is still over the view, so a leave waiting to be reported no longer holds.
  self->cancel_pending_leave();
  const GdkAtom target = self->offered_uri_list(context);
  if (target == GDK_NONE) {
    // Not files: refused here, and kept from WebKit as well.
    gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    return TRUE;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  switch (self->phase_) {
    case Phase::Idle:
      // The paths are only known once the data arrives; "enter" is sent from there.
      self->phase_ = Phase::Entering;
      self->position_ = self->physical(x, y);
      // The answer arrives in on_data_received, which reads the phase and the position, so both
      // are set before asking.
      gtk_drag_get_data(widget, context, target, time);
      break;
    case Phase::Entering:
      // No Over is sent before Enter; only the position is updated, so that Enter reports the
      // latest one.
      self->position_ = self->physical(x, y);
      break;
    case Phase::Over:
      self->sink_(DragEvent{DragEventType::Over, {}, self->physical(x, y), {}});
      break;
    case Phase::Dropping:
      break;
  }
  return TRUE;
}

void FileDropTarget::on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  // This signal has no return value to stop it with, so it is stopped by name to keep it from
  // later handlers.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends drag-leave right before drag-drop too; whether this is a real leave is only
  // known once the current event has been handled.
  if (self->phase_ != Phase::Idle && self->phase_ != Phase::Dropping && self->pending_leave_ == 0)
    self->pending_leave_ = g_idle_add(on_leave_settled, self);
}

gboolean FileDropTarget::on_leave_settled(gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise
  // cancel_pending_leave would try to remove a source that no longer exists.
  self->pending_leave_ = 0;
  self->phase_ = Phase::Idle;
  self->sink_(DragEvent{DragEventType::Leave, {}, std::nullopt, {}});
  return G_SOURCE_REMOVE;
}

gboolean FileDropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  // Drops the leave that GTK announced just before, so the page sees Drop without a Leave ahead of
  // it.
  self->cancel_pending_leave();
  const GdkAtom target = self->offered_uri_list(context);
  if (target == GDK_NONE) {
    self->phase_ = Phase::Idle;
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
  }
  // Marks the coming data as the drop's, which makes on_data_received finish the drag and send
  // Drop instead of Enter.
  self->phase_ = Phase::Dropping;
  self->position_ = self->physical(x, y);
  gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void FileDropTarget::on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* self = static_cast<FileDropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> paths;
  const gint length = gtk_selection_data_get_length(selection);
  // GTK gives a negative length when the transfer failed; the paths then stay empty.
  if (length > 0) {
    const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(selection));
    paths = paths_from_uris(uris_from_uri_list(std::string_view(bytes, static_cast<std::size_t>(length))));
  }
  switch (self->phase_) {
    case Phase::Entering:
      self->phase_ = Phase::Over;
      self->sink_(DragEvent{DragEventType::Enter, std::move(paths), self->position_, {}});
      break;
    case Phase::Dropping:
      self->phase_ = Phase::Idle;
      // Success is reported only when at least one local path came through. The second FALSE tells
      // the source not to delete its files. With no paths a Drop is still sent, with an empty
      // list.
      gtk_drag_finish(context, !paths.empty(), FALSE, time);
      {
        // The page gets readable text; the exact bytes stay here behind the tokens.
        auto tokens = handed_over_files().remember(paths, HandOver::Drop);
        self->sink_(DragEvent{DragEventType::Drop, std::move(paths), self->position_, std::move(tokens)});
      }
      break;
    case Phase::Idle:
    case Phase::Over:
      break;  // an answer to a request that a drop has overtaken
  }
}

}  // namespace veskari::shell
