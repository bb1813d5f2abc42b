#include "app/appearance.hpp"

#include <string>

namespace veskari::shell {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr const char* gnome_interface_schema = "org.gnome.desktop.interface";

// The portal is asked before the first window shows, so a dark desktop never sees a light
// window first. A portal that is slow to start costs at most this much of the start-up.
constexpr int portal_timeout_ms = 2000;

// ReadOne, or Read where the portal predates it; nothing when there is no portal, it does
// not know the key, or the answer holds no number.
std::optional<ColorScheme> read_portal_color_scheme(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, settings_interface, method,
        g_variant_new("(ss)", appearance_namespace, color_scheme_key), nullptr, G_DBUS_CALL_FLAGS_NONE,
        portal_timeout_ms, nullptr, &error);
    if (reply) return color_scheme_from_portal_variant(reply);
    if (!g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

Appearance::Appearance(GDBusConnection* bus) {
  if (!follows_desktop_color_scheme(g_getenv("GTK_THEME"))) return;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean own = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
  own_prefer_dark_ = own;
  if (bus && follow_portal(bus)) return;
  follow_gnome_settings();
}

Appearance::~Appearance() {
  if (portal_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
}

bool Appearance::follow_portal(GDBusConnection* bus) {
  bus_ = retain(bus);
  // Subscribed before the read, so a change made in between is not lost.
  portal_subscription_ = g_dbus_connection_signal_subscribe(
      bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance_namespace,
      G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, this, nullptr);
  if (const auto scheme = read_portal_color_scheme(bus)) {
    apply(*scheme);
    return true;
  }
  g_dbus_connection_signal_unsubscribe(bus, portal_subscription_);
  portal_subscription_ = 0;
  bus_.reset();
  return false;
}

void Appearance::follow_gnome_settings() {
  // Looked up first: GSettings aborts the program on a schema or key that is not installed.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return;
  g_autoptr(GSettingsSchema) schema = g_settings_schema_source_lookup(source, gnome_interface_schema, TRUE);
  if (!schema || !g_settings_schema_has_key(schema, color_scheme_key)) return;
  gnome_ = adopt(g_settings_new_full(schema, nullptr, nullptr));
  gnome_connection_ = SignalConnection(
      gnome_.get(), g_signal_connect(gnome_.get(), "changed::color-scheme", G_CALLBACK(on_gnome_changed), this));
  on_gnome_changed(gnome_.get(), color_scheme_key, this);
}

void Appearance::apply(ColorScheme scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const gboolean dark = prefer_dark_theme(scheme, own_prefer_dark_) ? TRUE : FALSE;
  gboolean now = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &now, nullptr);
  if (now != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

void Appearance::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                    GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* space = nullptr;
  const char* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string(space) != appearance_namespace || std::string(key) != color_scheme_key) return;
  if (const auto scheme = color_scheme_from_portal_variant(value)) static_cast<Appearance*>(data)->apply(*scheme);
}

void Appearance::on_gnome_changed(GSettings* settings, const char*, gpointer data) {
  g_autofree char* value = g_settings_get_string(settings, color_scheme_key);
  static_cast<Appearance*>(data)->apply(color_scheme_from_gnome_setting(value ? value : ""));
}

}  // namespace veskari::shell
