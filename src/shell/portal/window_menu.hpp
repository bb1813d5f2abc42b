#pragma once
// The portal window's menu, a button at the end of the header bar: "Copy Link" (the page's
// address to the clipboard), "Open in Browser" (the address in the desktop's web browser, for
// http and https addresses only), "Print…" and "Full Screen"; and the window's own keys for
// them: Ctrl+L shows the address (address_popover.hpp), Ctrl+P prints through GTK's print
// dialog, F11 enters and leaves full screen (full_screen.hpp), as Escape leaves it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/gobject_ptr.hpp"
#include "core/json.hpp"
#include "portal/address_popover.hpp"
#include "portal/full_screen.hpp"

namespace veskari::shell {

class WindowMenu {
 public:
  // `window` is a GtkApplicationWindow: the menu's actions are its "win." actions.
  // `open_in_browser` hands a web address to the desktop's browser. `address` and
  // `full_screen` outlive this; `changed` runs when state() changed.
  WindowMenu(GtkWindow* window, WebKitWebView* view, AddressPopover& address, FullScreen& full_screen,
             std::function<void(const std::string&)> open_in_browser, std::function<void()> changed);
  ~WindowMenu();

  WindowMenu(const WindowMenu&) = delete;
  WindowMenu& operator=(const WindowMenu&) = delete;

  OrderedJson state() const;

 private:
  void refresh();
  void copy_link();
  void print();
  bool key_pressed(const GdkEventKey* event);

  static gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer self);
  static void on_activate(GSimpleAction* action, GVariant* parameter, gpointer self);
  static void on_view_uri(GObject* view, GParamSpec* property, gpointer self);

  GtkWindow* window_;  // owns the widgets below
  WebKitWebView* view_;
  AddressPopover& address_;
  FullScreen& full_screen_;
  std::function<void(const std::string&)> open_in_browser_;
  std::function<void()> changed_;
  GtkWidget* button_;
  GtkWidget* popover_;
  std::vector<GtkWidget*> items_;  // inside popover_
  std::vector<GObjectPtr<GSimpleAction>> actions_;
  bool printing_ = false;
  std::shared_ptr<WindowMenu*> alive_ = std::make_shared<WindowMenu*>(this);
  std::vector<SignalConnection> connections_;
};

}  // namespace veskari::shell
