#pragma once
// The page's whole address on demand: Ctrl+L or a click on the header's title opens a popover
// under the title with the address in a read-only entry, all of it selected, so Ctrl+C copies
// it. It cannot be edited: the window shows its portal's pages, and an address typed here
// would make it a browser of anything. Escape closes it.
#include <functional>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"

namespace veskari::shell {

class AddressPopover {
 public:
  // Makes the custom title of `window`'s header bar clickable; `changed` runs when what
  // state() answers has changed.
  AddressPopover(GtkWindow* window, WebKitWebView* view, std::function<void()> changed);
  ~AddressPopover() = default;

  AddressPopover(const AddressPopover&) = delete;
  AddressPopover& operator=(const AddressPopover&) = delete;

  // Opens the popover with the address shown now (nothing happens while none is shown).
  void show();
  OrderedJson state() const;

 private:
  static gboolean on_title_released(GtkWidget* title, GdkEventButton* event, gpointer self);
  static void on_view_uri(GObject* view, GParamSpec* property, gpointer self);

  GtkWindow* window_;  // owns every widget below
  WebKitWebView* view_;
  std::function<void()> changed_;
  GtkWidget* title_;  // the event box around the header's title
  GtkWidget* popover_;
  GtkWidget* entry_;
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
