/*
 * Lets a WebDriver session drive the main view, and publishes the texts of native windows for
 * tests to read. The constructor allows automation and sets up two separate paths. When a session
 * starts, it is given the product's name and version, and its requests for a web view are answered
 * with whatever main_view_ returns at that moment. Independently, a hook on GTK's "map" signal
 * walks a window as it maps, gathers its texts and writes them to an X property.
 */
#include "app/automation_hooks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdkx.h>

#include "core/build_config.hpp"
#include "core/json.hpp"

namespace veskari::shell {
namespace {

// "0.1.9" → {0, 1, 9}; missing or odd parts count as 0.
std::array<guint16, 3> version_parts(std::string_view version) {
  // Starts at zero, and std::from_chars leaves its target alone when it finds no digits or the
  // number does not fit, so such a part stays 0. "2.5" gives {2, 5, 0}; "1.4-rc" gives {1, 4, 0},
  // as parsing stops at the first non-digit.
  std::array<guint16, 3> parts{};
  for (auto& part : parts) {
    const auto end = version.find('.');
    const std::string_view piece = version.substr(0, end);
    std::from_chars(piece.data(), piece.data() + piece.size(), part);
    version = end == std::string_view::npos ? std::string_view{} : version.substr(end + 1);
  }
  return parts;
}

void add_text(std::vector<std::string>& texts, const char* text) {
  if (text && *text && std::find(texts.begin(), texts.end(), text) == texts.end()) texts.emplace_back(text);
}

// The texts `widget` and everything inside it show, internal children (a dialog's buttons, a
// header bar) included.
void collect_texts(GtkWidget* widget, std::vector<std::string>& texts) {
  if (GTK_IS_WINDOW(widget)) add_text(texts, gtk_window_get_title(GTK_WINDOW(widget)));
  if (GTK_IS_LABEL(widget)) add_text(texts, gtk_label_get_text(GTK_LABEL(widget)));
  g_autofree gchar* tooltip = gtk_widget_get_tooltip_text(widget);
  add_text(texts, tooltip);
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) add_text(texts, atk_object_get_name(accessible));
  // The popup menu is not a child of its button, so the container walk below would miss it.
  if (GTK_IS_MENU_BUTTON(widget))
    if (GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(widget))) collect_texts(GTK_WIDGET(menu), texts);
  // Visited before the children, so the header bar's texts come ahead of the body's; add_text
  // drops repeats.
  if (GTK_IS_WINDOW(widget))
    if (GtkWidget* bar = gtk_window_get_titlebar(GTK_WINDOW(widget))) collect_texts(bar, texts);
  if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer found) { collect_texts(child, *static_cast<std::vector<std::string>*>(found)); },
        &texts);
}

}  // namespace

AutomationHooks::AutomationHooks(WebKitWebContext* web_context, std::function<WebKitWebView*()> main_view)
    : main_view_(std::move(main_view)) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  started_connection_ = SignalConnection(
      web_context, g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this));
  // GTK registers the signal when the class is initialised; without this reference the lookup
  // could give 0 if no widget existed yet.
  gpointer widget_class = g_type_class_ref(GTK_TYPE_WIDGET);
  map_signal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
  g_type_class_unref(widget_class);
  map_hook_ = g_signal_add_emission_hook(map_signal_, 0, on_map, this, nullptr);
}

AutomationHooks::~AutomationHooks() {
  // The hook hangs on the signal type, not on an object whose end would remove it.
  if (map_hook_ != 0) g_signal_remove_emission_hook(map_signal_, map_hook_);
}

// Called for every widget that maps, hence the early returns. The property is a snapshot: a label
// changed later appears only once the window maps again.
gboolean AutomationHooks::on_map(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!GTK_IS_WINDOW(object)) return TRUE;
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(object));
  if (!surface || !GDK_IS_X11_WINDOW(surface)) return TRUE;
  std::vector<std::string> texts;
  collect_texts(GTK_WIDGET(object), texts);
  OrderedJson list = OrderedJson::array();
  for (auto& text : texts) list.push_back(std::move(text));
  gdk_x11_window_set_utf8_property(surface, "_VESKARI_WINDOW_TEXTS", list.dump().c_str());
  return TRUE;  // stay installed
}

void AutomationHooks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<AutomationHooks*>(data);
  // WebDriver compares the browserName it was asked for with this name.
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, build::product_name);
  const auto [major, minor, micro] = version_parts(build::version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  self->session_connections_.emplace_back(
      session, g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self));
}

WebKitWebView* AutomationHooks::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<AutomationHooks*>(data)->main_view_();
}

}  // namespace veskari::shell
