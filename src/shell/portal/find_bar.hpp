#pragma once
// The portal window's find bar, under the header bar: an entry, previous and next, and how
// many matches the page has. Enter and Shift+Enter go to the next and previous match, Escape
// closes the bar and gives the keyboard back to the page.
#include <functional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"

namespace veskari::shell {

class FindBar {
 public:
  // Builds the bar (placed by the caller with widget()) searching `view`'s page.
  explicit FindBar(WebKitWebView* view);
  ~FindBar() = default;

  FindBar(const FindBar&) = delete;
  FindBar& operator=(const FindBar&) = delete;

  GtkWidget* widget() const { return bar_; }

  // Opens the bar with the keyboard in the entry, the last text selected.
  void open();
  // Whether the entry has the keyboard (it takes its own Escape).
  bool entry_focused() const;
  // {"open", "text", "matches" (-1 before any search), "count" (the words shown)}.
  OrderedJson state() const;
  // Runs after each change of what state() answers; nullptr stops it.
  void on_changed(std::function<void()> changed) { changed_ = std::move(changed); }

 private:
  void find(bool backwards);
  void changed();

  static void on_text_changed(GtkSearchEntry* entry, gpointer self);
  static void on_next(GtkWidget* widget, gpointer self);
  static void on_previous(GtkWidget* widget, gpointer self);
  static gboolean on_key(GtkWidget* entry, GdkEventKey* event, gpointer self);
  static void on_mode(GObject* bar, GParamSpec* property, gpointer self);
  static void on_found(WebKitFindController* finder, guint matches, gpointer self);
  static void on_not_found(WebKitFindController* finder, gpointer self);

  WebKitWebView* view_;
  GtkWidget* bar_;  // owned by whoever it is placed in
  GtkWidget* entry_;
  GtkWidget* count_;
  int matches_ = -1;  // of the last search; -1 before any
  std::function<void()> changed_;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
