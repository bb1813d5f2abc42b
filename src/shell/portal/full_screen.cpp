/*
 * Asks GTK to enter or leave full screen and shows a passing note while the window is in it.
 * toggle() and leave() only send the request; on_window_state() learns what really happened, sets
 * active_ and shows or hides the note. That way a change made by the window manager is followed as
 * well. The note's timer is the other way it closes, and both callbacks run changed_ last, so that
 * a listener that reads state() finds the new values.
 */
#include "portal/full_screen.hpp"

#include <string>

#include "core/text.hpp"
#include "core/translation.hpp"
#include "portal/browser_addresses.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

constexpr guint note_seconds = 4;

}  // namespace

FullScreen::FullScreen(GtkWindow* window, WebKitWebView* view, GtkOverlay* overlay, std::function<void()> changed)
    : window_(window), view_(view), changed_(std::move(changed)) {
  expect_gui_thread();
  revealer_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(revealer_), GTK_REVEALER_TRANSITION_TYPE_CROSSFADE);
  gtk_widget_set_halign(revealer_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(revealer_, GTK_ALIGN_START);
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
  label_ = gtk_label_new(nullptr);
  g_object_set(label_, "margin", 6, nullptr);
  gtk_container_add(GTK_CONTAINER(frame), label_);
  gtk_container_add(GTK_CONTAINER(revealer_), frame);
  gtk_widget_show_all(revealer_);
  gtk_overlay_add_overlay(overlay, revealer_);
  // The note never takes a click meant for the page.
  gtk_overlay_set_overlay_pass_through(overlay, revealer_, TRUE);
  connections_.emplace_back(window, g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this));
}

FullScreen::~FullScreen() {
  // The pending timer holds a bare pointer to this object, so it must not outlive it.
  if (note_timeout_) g_source_remove(note_timeout_);
}

void FullScreen::toggle() {
  // A request not yet answered counts as full screen: a second F11 before the window's event
  // arrives takes the first one back instead of repeating it.
  if (active_ || requested_) {
    leave();
    return;
  }
  requested_ = true;
  gtk_window_fullscreen(window_);
}

bool FullScreen::leave() {
  if (!active_ && !requested_) return false;
  requested_ = false;
  gtk_window_unfullscreen(window_);
  return true;
}

void FullScreen::show_note() {
  const char* uri = webkit_web_view_get_uri(view_);
  const std::string host = shown_host(uri ? uri : "");
  const std::string text =
      host.empty() ? std::string(_("Full screen. Press F11 or Escape to leave."))
                   : fill(_("You are viewing {host}. Press F11 or Escape to leave full screen."), {{"host", host}});
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), TRUE);
  // Entering again while an older timer still runs gives the new note its full 4 seconds.
  if (note_timeout_) g_source_remove(note_timeout_);
  note_timeout_ = g_timeout_add_seconds(note_seconds, on_note_timeout, this);
}

void FullScreen::hide_note() {
  if (note_timeout_) g_source_remove(std::exchange(note_timeout_, 0));
  gtk_revealer_set_reveal_child(GTK_REVEALER(revealer_), FALSE);
}

OrderedJson FullScreen::state() const {
  return {{"active", active_},
          {"note", static_cast<bool>(gtk_revealer_get_reveal_child(GTK_REVEALER(revealer_)))},
          {"note_text", gtk_label_get_text(GTK_LABEL(label_))}};
}

gboolean FullScreen::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<FullScreen*>(data);
  // The same signal reports focus, maximising and other states, which must not bring the note
  // back.
  if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  self->active_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  self->requested_ = self->active_;
  if (self->active_)
    self->show_note();
  else
    self->hide_note();
  if (self->changed_) self->changed_();
  return FALSE;
}

gboolean FullScreen::on_note_timeout(gpointer data) {
  auto* self = static_cast<FullScreen*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is cleared here; otherwise a later
  // g_source_remove would be given a dead id.
  self->note_timeout_ = 0;
  gtk_revealer_set_reveal_child(GTK_REVEALER(self->revealer_), FALSE);
  if (self->changed_) self->changed_();
  return G_SOURCE_REMOVE;
}

}  // namespace veskari::shell
