/*
 * Wraps the header bar's title in a clickable box and hangs a popover with a read-only entry from
 * it. A click on the title leads to show(), which copies the web view's current address into the
 * entry, opens the popover and selects the text. A change of the view's address closes it again.
 * Changes in the popover's visibility, opacity or allocation run the changed_ callback, after
 * which the owner can read state().
 */
#include "portal/address_popover.hpp"

#include "core/translation.hpp"
#include "portal/widget_place.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {

// Needs the GUI thread and a window whose titlebar is a header bar with its custom title already
// set, since that title is moved into the new box.
AddressPopover::AddressPopover(GtkWindow* window, WebKitWebView* view, std::function<void()> changed)
    : window_(window), view_(view), changed_(std::move(changed)) {
  expect_gui_thread();
  GtkHeaderBar* bar = GTK_HEADER_BAR(gtk_window_get_titlebar(window));
  // The title as the header built it, inside an event box that hears the click.
  g_autoptr(GtkWidget) names = GTK_WIDGET(g_object_ref(gtk_header_bar_get_custom_title(bar)));
  title_ = gtk_event_box_new();
  // Replacing the custom title drops the bar's hold on the old one; the reference in `names` keeps
  // it alive until the box takes it.
  gtk_header_bar_set_custom_title(bar, title_);
  gtk_container_add(GTK_CONTAINER(title_), names);
  gtk_widget_set_tooltip_text(title_, _("Show the whole address (Ctrl+L)"));
  gtk_widget_show(title_);

  popover_ = gtk_popover_new(title_);
  gtk_popover_set_position(GTK_POPOVER(popover_), GTK_POS_BOTTOM);
  entry_ = gtk_entry_new();
  gtk_editable_set_editable(GTK_EDITABLE(entry_), FALSE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 50);
  atk_object_set_name(gtk_widget_get_accessible(entry_), _("Address"));
  g_object_set(entry_, "margin", 8, nullptr);
  gtk_container_add(GTK_CONTAINER(popover_), entry_);
  gtk_widget_show(entry_);

  auto connect = [this](gpointer instance, const char* signal, GCallback handler) {
    connections_.emplace_back(instance, g_signal_connect(instance, signal, handler, this));
  };
  connect(title_, "button-release-event", G_CALLBACK(on_title_released));
  connect(view, "notify::uri", G_CALLBACK(on_view_uri));
  // The swapped connection passes `this` first, so one function serves signals with different
  // arguments and ignores the rest.
  auto tell = +[](gpointer data) {
    auto* self = static_cast<AddressPopover*>(data);
    if (self->changed_) self->changed_();
  };
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "notify::visible", G_CALLBACK(tell), this));
  // Opening and closing can be animated, so visibility alone would not report the steps in
  // between.
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "notify::opacity", G_CALLBACK(tell), this));
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "size-allocate", G_CALLBACK(tell), this));
}

void AddressPopover::show() {
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri) return;
  gtk_entry_set_text(GTK_ENTRY(entry_), uri);
  gtk_popover_popup(GTK_POPOVER(popover_));
  gtk_widget_grab_focus(entry_);
  // All of it, so Ctrl+C copies the whole address; the start in view.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
  // Called directly as well, because show() on an open popover can change the text or selection
  // without changing its visibility.
  if (changed_) changed_();
}

OrderedJson AddressPopover::state() const {
  int start = 0;
  int end = 0;
  const bool selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry_), &start, &end);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // Selection bounds count characters, not bytes, so the length must too: "é" is one character but
  // two bytes.
  const int length = static_cast<int>(g_utf8_strlen(text, -1));
  return {{"open", static_cast<bool>(gtk_widget_get_visible(popover_))},
          {"settled", popover_settled(popover_)},
          {"text", text},
          {"all_selected", selected && start == 0 && end == length},
          {"editable", static_cast<bool>(gtk_editable_get_editable(GTK_EDITABLE(entry_)))},
          {"focused", static_cast<bool>(gtk_widget_has_focus(entry_))},
          {"title", widget_place(title_, GTK_WIDGET(window_))}};
}

gboolean AddressPopover::on_title_released(GtkWidget*, GdkEventButton* event, gpointer self) {
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  static_cast<AddressPopover*>(self)->show();
  // TRUE ends the handling of this click; other buttons get FALSE above and pass on.
  return TRUE;
}

void AddressPopover::on_view_uri(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<AddressPopover*>(data);
  // The popover speaks of one address: another page closes it.
  if (gtk_widget_get_visible(self->popover_)) gtk_popover_popdown(GTK_POPOVER(self->popover_));
}

}  // namespace veskari::shell
