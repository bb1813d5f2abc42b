#pragma once
// The portal window's browsing controls: the header bar (back, forward, reload that turns
// into stop while loading, the page's title and host under the window's name), the keyboard
// shortcuts (opening the find bar of find_bar.hpp among them), and the zoom level of each
// site (scheme, host and port), kept across runs in installations/window_state.hpp and shown
// beside the buttons, as a button that resets it, whenever it is not 100 %.
//
// The host has a label of its own that is never shortened, beside the page's title, which is
// shown as plain words (see shown_page_title) and shortened first: whatever a page calls
// itself, the user sees which server it came from.
//
// Under automation the header's state is also written as JSON to the window's X property
// _VESKARI_PORTAL_HEADER (the subtitle, the host label's text and place, each button's
// sensitivity and place, the zoom and its button, and the find bar's state), so window tests read what the widgets
// show; no page can reach it.
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "installations/window_state.hpp"
#include "portal/find_bar.hpp"

namespace veskari::shell {

// A page's title as the header shows it: control, format and direction characters (the
// right-to-left override among them) left out, every run of white space (new lines, em
// spaces) one space, no space at either end, and at most 80 characters, the last an ellipsis
// when it was longer. Invalid UTF-8 is replaced.
std::string shown_page_title(const std::string& title);

class PortalHeader {
 public:
  // Builds the header bar as `window`'s title bar, driving `view` and opening `find_bar`.
  // `find_bar` and `remembered` (the zoom levels) outlive this.
  PortalHeader(GtkWindow* window, WebKitWebView* view, FindBar& find_bar, WindowState& remembered, bool publish_state);
  ~PortalHeader();

  PortalHeader(const PortalHeader&) = delete;
  PortalHeader& operator=(const PortalHeader&) = delete;

  // The header bar's natural height, so the window's minimum size can allow for it.
  int height() const;

  // Under automation, `more` adds the state of the window's other widgets to what is
  // published; republish() writes it again when that has changed.
  void publish_also(std::function<void(OrderedJson&)> more);
  void republish() { publish(); }

 private:
  void refresh();
  void publish();
  void apply_zoom();
  void zoom(int steps);  // 0 resets
  bool key_pressed(const GdkEventKey* event);

  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
  static void on_view_notify(GObject* view, GParamSpec* property, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_history_changed(WebKitBackForwardList* list, WebKitBackForwardListItem* added, gpointer removed,
                                 gpointer self);
  static void on_back(GtkButton* button, gpointer self);
  static void on_forward(GtkButton* button, gpointer self);
  static void on_reload(GtkButton* button, gpointer self);
  static void on_zoom_reset(GtkButton* button, gpointer self);
  static void on_allocated(GtkWidget* header, GdkRectangle* allocation, gpointer self);

  GtkWindow* window_;      // owns every widget below
  WebKitWebView* view_;
  FindBar& find_bar_;
  WindowState& remembered_;
  bool publish_state_;
  GtkWidget* header_;
  GtkWidget* title_label_;  // the window's name
  GtkWidget* page_label_;   // the page's title, shortened as needed
  GtkWidget* separator_;    // " — " while both are there
  GtkWidget* host_label_;   // never shortened
  GtkWidget* back_;
  GtkWidget* forward_;
  GtkWidget* reload_;
  GtkWidget* reload_image_;
  GtkWidget* zoom_button_;  // "110 %", shown while the zoom is not 100 %
  std::string published_;
  std::function<void(OrderedJson&)> more_state_;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
