/*
 * Puts a menu button into a window's header bar and backs each entry with a window action; the two
 * are tied by the action's name alone. A chosen entry arrives through on_activate, a key press
 * through key_pressed, and both share print and the full-screen toggle. The page's address is not
 * kept: it is read from the web view whenever it is needed, and a change of it runs refresh to
 * switch the actions on or off. `changed_` tells the owner to read state() again.
 */
#include "portal/window_menu.hpp"

#include <string_view>

#include "core/translation.hpp"
#include "portal/browser_addresses.hpp"
#include "portal/widget_place.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

struct MenuItem {
  const char* action;  // without "win."
  const char* label;
};

// The order here is the index that state() uses to pair items_ with actions_. The action names are
// compared again in refresh and on_activate, so a rename must be made there too. N_ only marks a
// label for translation; _() looks it up where it is shown.
constexpr MenuItem menu_items[] = {
    {"copy-link", N_("Copy Link")},
    {"open-in-browser", N_("Open in Browser")},
    {"print", N_("Print…")},
    {"full-screen", N_("Full Screen")},
};

// WebKit gives null while the view has no address; the callers see that as an empty string.
std::string view_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

}  // namespace

// The window must already have a GtkHeaderBar as its titlebar, since the button is packed into it.
WindowMenu::WindowMenu(GtkWindow* window, WebKitWebView* view, AddressPopover& address, FullScreen& full_screen,
                       std::function<void(const std::string&)> open_in_browser, std::function<void()> changed)
    : window_(window),
      view_(view),
      address_(address),
      full_screen_(full_screen),
      open_in_browser_(std::move(open_in_browser)),
      changed_(std::move(changed)) {
  expect_gui_thread();
  button_ = gtk_menu_button_new();
  gtk_button_set_image(GTK_BUTTON(button_), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  gtk_widget_set_tooltip_text(button_, _("Menu"));
  atk_object_set_name(gtk_widget_get_accessible(button_), _("Menu"));
  gtk_widget_set_focus_on_click(button_, FALSE);
  popover_ = gtk_popover_new(button_);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set(column, "margin", 6, nullptr);
  for (const auto& item : menu_items) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(item.action, nullptr);
    connections_.emplace_back(action, g_signal_connect(action, "activate", G_CALLBACK(on_activate), this));
    g_action_map_add_action(G_ACTION_MAP(window), G_ACTION(action));
    // The g_autoptr drops its reference at the end of each round; this one keeps the action for
    // refresh and state().
    actions_.push_back(retain(action));
    GtkWidget* entry = gtk_model_button_new();
    const std::string name = std::string("win.") + item.action;
    g_object_set(entry, "text", _(item.label), "action-name", name.c_str(), nullptr);
    gtk_box_pack_start(GTK_BOX(column), entry, FALSE, FALSE, 0);
    items_.push_back(entry);
  }
  gtk_container_add(GTK_CONTAINER(popover_), column);
  // Shows the contents only: showing the popover itself would open the menu.
  gtk_widget_show_all(column);
  gtk_menu_button_set_popover(GTK_MENU_BUTTON(button_), popover_);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(gtk_window_get_titlebar(window)), button_);
  gtk_widget_show_all(button_);

  connections_.emplace_back(window, g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), this));
  connections_.emplace_back(view, g_signal_connect(view, "notify::uri", G_CALLBACK(on_view_uri), this));
  // The swapped connections pass `self` as the first argument, so one callback serves signals
  // whose other arguments differ. The plus turns the lambda into the function pointer that
  // G_CALLBACK can cast.
  auto tell = +[](gpointer data) {
    auto* self = static_cast<WindowMenu*>(data);
    if (self->changed_) self->changed_();
  };
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "notify::visible", G_CALLBACK(tell), this));
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "notify::opacity", G_CALLBACK(tell), this));
  connections_.emplace_back(popover_, g_signal_connect_swapped(popover_, "size-allocate", G_CALLBACK(tell), this));
  // New actions start enabled, so the first address is applied here. This also runs `changed_`
  // before the constructor has returned.
  refresh();
}

WindowMenu::~WindowMenu() {
  // Expires the weak pointer that print() holds across its dialog, which is how it learns that
  // this object is gone.
  alive_.reset();
  connections_.clear();
  // The window must still exist here, as its action map is changed.
  for (const auto& item : menu_items) g_action_map_remove_action(G_ACTION_MAP(window_), item.action);
}

// With a file: address, for example, copying and printing are enabled and the browser entry is
// not; with no address all three are off. Full screen does not depend on the page and is left
// alone.
void WindowMenu::refresh() {
  const std::string address = view_address(view_);
  const bool web = web_address(address);
  for (const auto& action : actions_) {
    const std::string_view name = g_action_get_name(G_ACTION(action.get()));
    if (name == "copy-link" || name == "print") g_simple_action_set_enabled(action.get(), !address.empty());
    // Only a web address goes to the browser: never file:, data: or anything else.
    if (name == "open-in-browser") g_simple_action_set_enabled(action.get(), web);
  }
  if (changed_) changed_();
}

void WindowMenu::copy_link() {
  const std::string address = view_address(view_);
  if (address.empty()) return;
  GtkClipboard* clipboard = gtk_widget_get_clipboard(GTK_WIDGET(window_), GDK_SELECTION_CLIPBOARD);
  // GTK takes the length in bytes, not characters, and copies the text, so the local string may
  // go.
  gtk_clipboard_set_text(clipboard, address.c_str(), static_cast<gint>(address.size()));
}

// The owner may destroy this object while the dialog is open, so callers must not touch a member
// after this returns either; key_pressed and on_activate do not.
void WindowMenu::print() {
  // The dialog's loop still delivers keys and actions, so a second Ctrl+P can arrive here while
  // the first dialog is open.
  if (printing_) return;
  GObjectPtr<WebKitPrintOperation> operation = adopt(webkit_print_operation_new(view_));
  printing_ = true;
  if (changed_) changed_();
  // The dialog runs its own loop until it is answered; this may be gone by then.
  const std::weak_ptr<WindowMenu*> alive = alive_;
  webkit_print_operation_run_dialog(operation.get(), window_);
  if (alive.expired()) return;
  printing_ = false;
  if (changed_) changed_();
}

// True means the key was used: on_key_press then answers TRUE and GTK hands the key to nothing
// else, the page included.
bool WindowMenu::key_pressed(const GdkEventKey* event) {
  // The mask drops Caps Lock and Num Lock, so Ctrl+L works with either on. The comparison is
  // exact: Ctrl+Shift+L has a further modifier and is passed on.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool none = modifiers == 0;
  const bool control = modifiers == GDK_CONTROL_MASK;
  switch (event->keyval) {
    case GDK_KEY_l:
    case GDK_KEY_L:
      if (!control) return false;
      address_.show();
      return true;
    case GDK_KEY_p:
    case GDK_KEY_P:
      if (!control) return false;
      print();
      return true;
    case GDK_KEY_F11:
      if (!none) return false;
      full_screen_.toggle();
      return true;
    case GDK_KEY_Escape:
      // Escape is used up only when leave() answers true; otherwise the page still gets it.
      return none && full_screen_.leave();
    default:
      return false;
  }
}

OrderedJson WindowMenu::state() const {
  GtkWidget* window = GTK_WIDGET(window_);
  OrderedJson items = OrderedJson::array();
  for (size_t i = 0; i < items_.size(); ++i) {
    OrderedJson item = widget_place(items_[i], window);
    item["label"] = _(menu_items[i].label);
    item["enabled"] = static_cast<bool>(g_action_get_enabled(G_ACTION(actions_[i].get())));
    items.push_back(std::move(item));
  }
  return {{"button", widget_place(button_, window)},
          {"open", static_cast<bool>(gtk_widget_get_visible(popover_))},
          {"settled", popover_settled(popover_)},
          {"items", std::move(items)},
          {"printing", printing_}};
}

gboolean WindowMenu::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<WindowMenu*>(self)->key_pressed(event) ? TRUE : FALSE;
}

void WindowMenu::on_activate(GSimpleAction* action, GVariant*, gpointer data) {
  auto* self = static_cast<WindowMenu*>(data);
  const std::string_view name = g_action_get_name(G_ACTION(action));
  if (name == "copy-link") {
    self->copy_link();
  } else if (name == "open-in-browser") {
    // The address is read once and tested again, so the string handed over is the very one that
    // passed the test.
    const std::string address = view_address(self->view_);
    if (web_address(address)) self->open_in_browser_(address);
  } else if (name == "print") {
    self->print();
  } else if (name == "full-screen") {
    self->full_screen_.toggle();
  }
}

void WindowMenu::on_view_uri(GObject*, GParamSpec*, gpointer self) { static_cast<WindowMenu*>(self)->refresh(); }

}  // namespace veskari::shell
