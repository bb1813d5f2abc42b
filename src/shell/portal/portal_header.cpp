/*
 * Builds the portal window's title bar and keeps it in step with the web view. Signals of the view
 * and its history lead to refresh(), which reads the view afresh, sets the widgets and ends in
 * publish(); layout and find bar changes go to publish() alone. Buttons and keys act on the view,
 * whose signals then bring the result back to the widgets. Zoom levels pass through the remembered
 * window state: a committed load applies the stored level, and a user's change sets the view first
 * and is then stored.
 */
#include "portal/portal_header.hpp"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include <gdk/gdkx.h>

#include "core/json.hpp"
#include "core/translation.hpp"
#include "portal/browser_addresses.hpp"
#include "portal/icon_button.hpp"
#include "threads/gui_thread.hpp"

namespace veskari::shell {
namespace {

// WebKit gives a null address while nothing has been loaded; it becomes an empty string here,
// because building a std::string from null is undefined.
std::string view_address(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

// Counts code points, not bytes, and includes the ellipsis: a longer title keeps at most 79
// characters of its own. The page label also takes it as its greatest width in characters.
constexpr size_t longest_page_title = 80;  // characters

GtkWidget* subtitle_label() {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(label), "subtitle");
  return label;
}

// Tabs and line feeds are control characters too, so a caller has to test white_space() first, or
// "a\nb" would close up to "ab" instead of "a b".
bool left_out(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:  // the direction marks, overrides and isolates, zero-width joiners
    case G_UNICODE_SURROGATE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_PRIVATE_USE:
      return true;
    default:
      return false;
  }
}

// Goes by Unicode type as well as the usual blanks, so a no-break space or a line separator counts
// and is folded like an ordinary space.
bool white_space(gunichar c) {
  const auto type = g_unichar_type(c);
  return g_unichar_isspace(c) || type == G_UNICODE_SPACE_SEPARATOR || type == G_UNICODE_LINE_SEPARATOR ||
         type == G_UNICODE_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string shown_page_title(const std::string& title) {
  // The views collected below point into this buffer, so it must live until the result has been
  // joined.
  g_autofree gchar* valid = g_utf8_make_valid(title.c_str(), static_cast<gssize>(title.size()));
  std::vector<std::string_view> characters;  // each one UTF-8 sequence of `valid`
  bool space_pending = false;
  for (const gchar* at = valid; *at; at = g_utf8_next_char(at)) {
    const gunichar c = g_utf8_get_char(at);
    if (white_space(c)) {
      // A space is only noted here and written before the next character that is kept. At the
      // start nothing has been kept, so none is noted, and at the end nothing follows to write it:
      // " a \n b " becomes "a b".
      space_pending = !characters.empty();
      continue;
    }
    if (left_out(c)) continue;
    // The exchange clears the note as it reads it, so one run gives one space. The literal has
    // static storage, so its view stays valid like those into the buffer.
    if (std::exchange(space_pending, false)) characters.emplace_back(" ");
    characters.emplace_back(at, static_cast<size_t>(g_utf8_next_char(at) - at));
    // Enough to know it is cut: the rest is never looked at.
    if (characters.size() > longest_page_title) break;
  }
  const bool cut = characters.size() > longest_page_title;
  if (cut) {
    // Leaves room for the ellipsis: of 100 letters the loop collects 81, 79 stay, and with the
    // ellipsis 80 are shown. Spaces left at the cut are then dropped, so the ellipsis follows a
    // word directly and the result may be shorter than 80.
    characters.resize(longest_page_title - 1);
    while (!characters.empty() && characters.back() == " ") characters.pop_back();
  }
  std::string shown;
  for (const auto character : characters) shown += character;
  if (cut) shown += "…";
  return shown;
}

PortalHeader::PortalHeader(GtkWindow* window, WebKitWebView* view, FindBar& find_bar, WindowState& remembered,
                           bool publish_state)
    : window_(window), view_(view), find_bar_(find_bar), remembered_(remembered), publish_state_(publish_state) {
  expect_gui_thread();
  header_ = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header_), TRUE);
  // The window's name over the page's title and host. The host is a label of its own that is
  // never shortened, so no title can push it out of sight; the title shrinks first. Each is
  // its own paragraph, so right-to-left words in a title cannot move the host's characters.
  GtkWidget* names = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_valign(names, GTK_ALIGN_CENTER);
  title_label_ = gtk_label_new(gtk_window_get_title(window));
  gtk_label_set_single_line_mode(GTK_LABEL(title_label_), TRUE);
  gtk_label_set_ellipsize(GTK_LABEL(title_label_), PANGO_ELLIPSIZE_END);
  gtk_style_context_add_class(gtk_widget_get_style_context(title_label_), "title");
  GtkWidget* subtitle = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_halign(subtitle, GTK_ALIGN_CENTER);
  page_label_ = subtitle_label();
  gtk_label_set_ellipsize(GTK_LABEL(page_label_), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(page_label_), static_cast<int>(longest_page_title));
  separator_ = subtitle_label();
  gtk_label_set_text(GTK_LABEL(separator_), " — ");
  host_label_ = subtitle_label();
  // Fixes the label's base direction, so a right-to-left interface language does not reorder the
  // dots and digits of an address.
  gtk_widget_set_direction(host_label_, GTK_TEXT_DIR_LTR);
  gtk_box_pack_start(GTK_BOX(subtitle), page_label_, FALSE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(subtitle), separator_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(subtitle), host_label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), title_label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(names), subtitle, FALSE, FALSE, 0);
  // Hidden, the separator keeps its place out of the subtitle line, which stays (empty) while
  // no page is shown, so the bar never jumps.
  gtk_widget_set_no_show_all(separator_, TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header_), names);

  GtkWidget* history = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(history), "linked");
  back_ = icon_button("go-previous-symbolic", _("Back"), _("Back (Alt+Left)"));
  forward_ = icon_button("go-next-symbolic", _("Forward"), _("Forward (Alt+Right)"));
  gtk_container_add(GTK_CONTAINER(history), back_);
  gtk_container_add(GTK_CONTAINER(history), forward_);
  reload_ = icon_button("view-refresh-symbolic", _("Reload"), _("Reload (Ctrl+R)"));
  // Kept so that refresh() can swap the icon in place between reload and stop without building a
  // new button image.
  reload_image_ = gtk_button_get_image(GTK_BUTTON(reload_));
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), history);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header_), reload_);
  // The zoom, when it is not 100 %: the page looks different from other sites for a reason
  // the user can see, and one click puts it back.
  zoom_button_ = gtk_button_new_with_label("100 %");
  gtk_widget_set_tooltip_text(zoom_button_, _("Reset zoom (Ctrl+0)"));
  gtk_widget_set_valign(zoom_button_, GTK_ALIGN_CENTER);
  gtk_widget_set_focus_on_click(zoom_button_, FALSE);  // the keys stay with the page
  // A show_all on the window would otherwise reveal the button at 100 %; its visibility is left to
  // refresh().
  gtk_widget_set_no_show_all(zoom_button_, TRUE);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header_), zoom_button_);
  // GTK expects a custom title bar to be set before the window is shown.
  gtk_window_set_titlebar(window, header_);

  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(view);
  // Handlers get this object as a plain pointer, so none may run after it is gone; the connections
  // are held in a member for that reason, and a new signal should be connected through here as
  // well.
  auto connect = [this](gpointer instance, const char* signal, GCallback handler) {
    connections_.emplace_back(instance, g_signal_connect(instance, signal, handler, this));
  };
  // A handler on the window runs before GTK's own, which passes the key to the focused widget. The
  // shortcuts therefore come before the page, and a key reported as handled does not reach it.
  connect(window, "key-press-event", G_CALLBACK(on_key_press));
  for (const char* property : {"notify::title", "notify::uri", "notify::is-loading", "notify::zoom-level"})
    connect(view, property, G_CALLBACK(on_view_notify));
  connect(view, "load-changed", G_CALLBACK(on_load_changed));
  connect(list, "changed", G_CALLBACK(on_history_changed));
  connect(back_, "clicked", G_CALLBACK(on_back));
  connect(forward_, "clicked", G_CALLBACK(on_forward));
  connect(reload_, "clicked", G_CALLBACK(on_reload));
  connect(zoom_button_, "clicked", G_CALLBACK(on_zoom_reset));
  // A refresh can change sizes that GTK works out only later, so the places published by it may be
  // out of date. This signal publishes again once the bar and its children have their new
  // allocation.
  connect(header_, "size-allocate", G_CALLBACK(on_allocated));
  find_bar_.on_changed([this] { publish(); });
  // Comes last because it touches the widgets made above, and gives them their first state without
  // waiting for a signal.
  refresh();
}

// The find bar outlives this object and holds a callback that captures it, so the callback has to
// be taken back here.
PortalHeader::~PortalHeader() { find_bar_.on_changed(nullptr); }

int PortalHeader::height() const {
  int minimum = 0;
  gtk_widget_get_preferred_height(header_, &minimum, nullptr);
  return minimum;
}

// Takes nothing from the signal that caused it and works out the whole state again, so it can be
// called at any time, in any order and repeatedly.
void PortalHeader::refresh() {
  const bool loading = webkit_web_view_is_loading(view_);
  gtk_widget_set_sensitive(back_, webkit_web_view_can_go_back(view_));
  gtk_widget_set_sensitive(forward_, webkit_web_view_can_go_forward(view_));
  gtk_image_set_from_icon_name(GTK_IMAGE(reload_image_), loading ? "process-stop-symbolic" : "view-refresh-symbolic",
                               GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(reload_, loading ? _("Stop loading (Escape)") : _("Reload (Ctrl+R)"));
  // The button shows only an icon, so its accessible name has to change with its role; publish()
  // reports this name too.
  atk_object_set_name(gtk_widget_get_accessible(reload_), loading ? _("Stop") : _("Reload"));
  const char* title = webkit_web_view_get_title(view_);
  const std::string page = shown_page_title(title ? title : "");
  const std::string host = shown_host(view_address(view_));
  gtk_label_set_text(GTK_LABEL(page_label_), page.c_str());
  gtk_label_set_text(GTK_LABEL(host_label_), host.c_str());
  gtk_widget_set_visible(separator_, !page.empty() && !host.empty());
  // Rounds instead of truncating, since a level is seldom exact in binary: 1.15 times 100 comes
  // out just below 115 and would be cut to 114. The button's visibility uses the rounded figure,
  // so 1.004 counts as 100 % and hides it.
  const int percent = static_cast<int>(std::lround(webkit_web_view_get_zoom_level(view_) * 100));
  g_autofree gchar* zoom_text = g_strdup_printf("%d %%", percent);
  gtk_button_set_label(GTK_BUTTON(zoom_button_), zoom_text);
  const std::string zoom_name = fill(_("Zoom {percent} %, reset to 100 %"), {{"percent", percent}});
  atk_object_set_name(gtk_widget_get_accessible(zoom_button_), zoom_name.c_str());
  gtk_widget_set_visible(zoom_button_, percent != 100);
  publish();
}

void PortalHeader::publish() {
  if (!publish_state_) return;
  // There is no GDK window before the widget is realized, and on a display other than X11 there is
  // no property to write, so both cases end quietly.
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return;
  // Places are relative to the whole window, not to the bar. Where GTK cannot translate them, as
  // before the widget is realized, x and y stay 0.
  auto button = [this](GtkWidget* widget) {
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, GTK_WIDGET(window_), 0, 0, &x, &y);
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    g_autofree gchar* tooltip = gtk_widget_get_tooltip_text(widget);
    return OrderedJson{{"name", atk_object_get_name(accessible)},
                       {"tooltip", tooltip ? tooltip : ""},
                       {"sensitive", static_cast<bool>(gtk_widget_is_sensitive(widget))},
                       {"x", x},
                       {"y", y},
                       {"width", gtk_widget_get_allocated_width(widget)},
                       {"height", gtk_widget_get_allocated_height(widget)}};
  };
  // Starts from the button's description for the geometry and drops the fields that mean nothing
  // for a label.
  auto label = [&button](GtkWidget* widget) {
    OrderedJson shown = button(widget);
    shown.erase("name");
    shown.erase("tooltip");
    shown.erase("sensitive");
    shown["text"] = gtk_label_get_text(GTK_LABEL(widget));
    // Tells whether the layout had to shorten the text for lack of room. An ellipsis that
    // shown_page_title() put into the text itself does not count.
    shown["ellipsized"] = static_cast<bool>(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(widget))));
    shown["visible"] = static_cast<bool>(gtk_widget_get_mapped(widget));
    return shown;
  };
  const std::string page = gtk_label_get_text(GTK_LABEL(page_label_));
  const std::string host = gtk_label_get_text(GTK_LABEL(host_label_));
  // Put together from what the labels hold, not from the view, so it reports what the user is
  // shown.
  const std::string subtitle = page + (gtk_widget_get_visible(separator_) ? " — " : "") + host;
  OrderedJson zoom_shown = button(zoom_button_);
  zoom_shown["text"] = gtk_button_get_label(GTK_BUTTON(zoom_button_));
  zoom_shown["visible"] = static_cast<bool>(gtk_widget_get_mapped(zoom_button_));
  OrderedJson state = {
      {"title", gtk_label_get_text(GTK_LABEL(title_label_))},
      {"subtitle", subtitle},
      {"width", gtk_widget_get_allocated_width(GTK_WIDGET(window_))},
      {"page", label(page_label_)},
      {"host", label(host_label_)},
      {"loading", static_cast<bool>(webkit_web_view_is_loading(view_))},
      {"zoom", std::round(webkit_web_view_get_zoom_level(view_) * 100) / 100},
      {"percent", zoom_shown},
      {"back", button(back_)},
      {"forward", button(forward_)},
      {"reload", button(reload_)},
      {"find", find_bar_.state()},
  };
  // Runs before the comparison below, so a change in the added state alone is enough to write the
  // property again.
  if (more_state_) more_state_(state);
  std::string text = state.dump();
  // Allocations and view signals come often and mostly change nothing, so equal text is not
  // written again. The remembered text starts empty, which a dumped object never is, so the first
  // state gets through.
  if (text == published_) return;
  gdk_x11_window_set_utf8_property(surface, "_VESKARI_PORTAL_HEADER", text.c_str());
  published_ = std::move(text);
}

// Replaces any earlier addition and publishes at once, so the callback must be ready to run during
// this call.
void PortalHeader::publish_also(std::function<void(OrderedJson&)> more) {
  more_state_ = std::move(more);
  publish();
}

void PortalHeader::apply_zoom() {
  // Looked up by the view's current address, so this must run after the new page has been
  // committed; earlier it would find the level of the page being left.
  const double level = remembered_.zoom(view_address(view_));
  if (webkit_web_view_get_zoom_level(view_) != level) webkit_web_view_set_zoom_level(view_, level);
}

void PortalHeader::zoom(int steps) {
  // Steps count from the level the view has now, not from the stored one; 0 goes straight to 1.0.
  const double level = steps == 0 ? 1.0 : zoom_step(webkit_web_view_get_zoom_level(view_), steps);
  webkit_web_view_set_zoom_level(view_, level);
  // Written to the file with the window's size, when the window closes.
  remembered_.set_zoom(view_address(view_), level);
}

// Returns true when the key was used here and false to let it go on to the page. Alt+Left counts
// as used even with no page to go back to.
bool PortalHeader::key_pressed(const GdkEventKey* event) {
  // Drops Caps Lock, Num Lock and the mouse buttons from the state; otherwise an active Num Lock
  // would defeat the exact comparisons below.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  const bool none = modifiers == 0;
  const bool alt = modifiers == GDK_MOD1_MASK;
  // Shift may accompany Control because many keyboards need it to type a plus. Shortcuts that must
  // not have it, such as Ctrl+W and Ctrl+F, test `shift` themselves.
  const bool control = (modifiers & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  switch (event->keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
      if (!alt) return false;
      webkit_web_view_go_back(view_);
      return true;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
      if (!alt) return false;
      webkit_web_view_go_forward(view_);
      return true;
    case GDK_KEY_Back:
      webkit_web_view_go_back(view_);
      return true;
    case GDK_KEY_Forward:
      webkit_web_view_go_forward(view_);
      return true;
    case GDK_KEY_r:
    case GDK_KEY_R:
    case GDK_KEY_F5:
      // F5 works alone or with Control, R only with Control. Shift+F5 without Control fits neither
      // and goes to the page.
      if (event->keyval == GDK_KEY_F5 ? !(none || control) : !control) return false;
      // With Shift (or Ctrl+F5) nothing comes from the cache.
      if (shift || (event->keyval == GDK_KEY_F5 && control))
        webkit_web_view_reload_bypass_cache(view_);
      else
        webkit_web_view_reload(view_);
      return true;
    case GDK_KEY_w:
    case GDK_KEY_W:
      if (!control || shift) return false;
      // Asynchronous in GTK 3 (a delete event from an idle), so this object outlives the key.
      gtk_window_close(window_);
      return true;
    case GDK_KEY_plus:
    // On layouts with plus above the equals sign, Ctrl with that key arrives as "equal" unless
    // Shift is held, so both zoom in.
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      if (!control) return false;
      zoom(1);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      if (!control) return false;
      zoom(-1);
      return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      if (!control) return false;
      zoom(0);
      return true;
    case GDK_KEY_f:
    case GDK_KEY_F:
      if (!control || shift) return false;
      find_bar_.open();
      return true;
    case GDK_KEY_Escape:
      // The find bar takes its own Escape; otherwise a load in progress stops, and when
      // nothing loads the page gets the key.
      if (!none || find_bar_.entry_focused() || !webkit_web_view_is_loading(view_)) return false;
      webkit_web_view_stop_loading(view_);
      return true;
    default:
      return false;
  }
}

// -- signals -------------------------------------------------------------------------------

gboolean PortalHeader::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  return static_cast<PortalHeader*>(self)->key_pressed(event) ? TRUE : FALSE;
}

void PortalHeader::on_view_notify(GObject*, GParamSpec*, gpointer self) { static_cast<PortalHeader*>(self)->refresh(); }

void PortalHeader::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PortalHeader*>(data);
  // Each host keeps its own zoom: set as soon as its page replaces the last one.
  if (event == WEBKIT_LOAD_COMMITTED) self->apply_zoom();
  // Follows apply_zoom() so that the zoom button already shows the new host's level.
  self->refresh();
}

void PortalHeader::on_history_changed(WebKitBackForwardList*, WebKitBackForwardListItem*, gpointer, gpointer self) {
  static_cast<PortalHeader*>(self)->refresh();
}

void PortalHeader::on_back(GtkButton*, gpointer self) {
  webkit_web_view_go_back(static_cast<PortalHeader*>(self)->view_);
}

void PortalHeader::on_forward(GtkButton*, gpointer self) {
  webkit_web_view_go_forward(static_cast<PortalHeader*>(self)->view_);
}

void PortalHeader::on_reload(GtkButton*, gpointer data) {
  auto* self = static_cast<PortalHeader*>(data);
  // Asks the view at the moment of the click instead of trusting the icon, so the action fits the
  // load's actual state.
  if (webkit_web_view_is_loading(self->view_))
    webkit_web_view_stop_loading(self->view_);
  else
    webkit_web_view_reload(self->view_);
}

void PortalHeader::on_zoom_reset(GtkButton*, gpointer self) { static_cast<PortalHeader*>(self)->zoom(0); }

void PortalHeader::on_allocated(GtkWidget*, GdkRectangle*, gpointer self) { static_cast<PortalHeader*>(self)->publish(); }

}  // namespace veskari::shell
