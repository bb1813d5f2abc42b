#include "portal/find_bar.hpp"

#include "core/translation.hpp"
#include "portal/icon_button.hpp"

namespace veskari::shell {

FindBar::FindBar(WebKitWebView* view) : view_(view) {
  bar_ = gtk_search_bar_new();
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  entry_ = gtk_search_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
  atk_object_set_name(gtk_widget_get_accessible(entry_), _("Find in page"));
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), _("Find in page"));
  GtkWidget* steps = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(steps), "linked");
  GtkWidget* previous = icon_button("go-up-symbolic", _("Previous match"), _("Previous match (Shift+Enter)"));
  GtkWidget* next = icon_button("go-down-symbolic", _("Next match"), _("Next match (Enter)"));
  gtk_container_add(GTK_CONTAINER(steps), previous);
  gtk_container_add(GTK_CONTAINER(steps), next);
  count_ = gtk_label_new(nullptr);
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), steps, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), count_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  // Escape in the entry closes the bar.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);

  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  auto connect = [this](gpointer instance, const char* signal, GCallback handler) {
    connections_.emplace_back(instance, g_signal_connect(instance, signal, handler, this));
  };
  connect(entry_, "search-changed", G_CALLBACK(on_text_changed));
  connect(entry_, "activate", G_CALLBACK(on_next));
  connect(entry_, "next-match", G_CALLBACK(on_next));
  connect(entry_, "previous-match", G_CALLBACK(on_previous));
  connect(entry_, "key-press-event", G_CALLBACK(on_key));
  connect(next, "clicked", G_CALLBACK(on_next));
  connect(previous, "clicked", G_CALLBACK(on_previous));
  connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_mode));
  connect(finder, "found-text", G_CALLBACK(on_found));
  connect(finder, "failed-to-find-text", G_CALLBACK(on_not_found));
}

void FindBar::open() {
  // The bar gives its entry the focus at once, but shows it (and so realizes it, the first
  // time) only on the next frame of its slide. The keys typed right after Ctrl+F go to the
  // focus in between: an entry not yet realized cannot take them, so they would be lost, each
  // with a GTK critical. Realized now, it takes them while it slides in.
  if (gtk_widget_get_realized(bar_)) gtk_widget_realize(entry_);
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  // What was searched last is selected, so typing replaces it.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

bool FindBar::entry_focused() const { return gtk_widget_has_focus(entry_); }

OrderedJson FindBar::state() const {
  return {{"open", static_cast<bool>(gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)))},
          {"text", gtk_entry_get_text(GTK_ENTRY(entry_))},
          {"matches", matches_},
          {"count", gtk_label_get_text(GTK_LABEL(count_))}};
}

void FindBar::changed() {
  if (changed_) changed_();
}

void FindBar::find(bool backwards) {
  if (!*gtk_entry_get_text(GTK_ENTRY(entry_))) return;
  WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
  if (backwards)
    webkit_find_controller_search_previous(finder);
  else
    webkit_find_controller_search_next(finder);
}

// -- signals -------------------------------------------------------------------------------

void FindBar::on_text_changed(GtkSearchEntry* entry, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  WebKitFindController* finder = webkit_web_view_get_find_controller(self->view_);
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  if (!*text) {
    webkit_find_controller_search_finish(finder);
    self->matches_ = -1;
    gtk_label_set_text(GTK_LABEL(self->count_), "");
    self->changed();
    return;
  }
  // A new text: the first answer counts its matches.
  self->matches_ = -1;
  webkit_find_controller_search(
      finder, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
}

void FindBar::on_next(GtkWidget*, gpointer self) { static_cast<FindBar*>(self)->find(false); }

void FindBar::on_previous(GtkWidget*, gpointer self) { static_cast<FindBar*>(self)->find(true); }

gboolean FindBar::on_key(GtkWidget*, GdkEventKey* event, gpointer self) {
  const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
  if (!enter || (event->state & gtk_accelerator_get_default_mod_mask()) != GDK_SHIFT_MASK) return FALSE;
  static_cast<FindBar*>(self)->find(true);
  return TRUE;
}

void FindBar::on_mode(GObject* bar, GParamSpec*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) {
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(self->view_));
    gtk_widget_grab_focus(GTK_WIDGET(self->view_));
  }
  self->changed();
}

void FindBar::on_found(WebKitFindController*, guint matches, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  // Going to the next or previous match answers 1 whatever the count: only the answer to a
  // new text is the count.
  if (self->matches_ > 0) return;
  self->matches_ = static_cast<int>(matches);
  const std::string text = fill(g_dngettext(GETTEXT_PACKAGE, "{n} match", "{n} matches", matches), {{"n", matches}});
  gtk_label_set_text(GTK_LABEL(self->count_), text.c_str());
  self->changed();
}

void FindBar::on_not_found(WebKitFindController*, gpointer data) {
  auto* self = static_cast<FindBar*>(data);
  self->matches_ = 0;
  gtk_label_set_text(GTK_LABEL(self->count_), _("No matches"));
  self->changed();
}

}  // namespace veskari::shell
