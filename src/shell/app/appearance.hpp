#pragma once
// Light or dark, as the desktop prefers (color_scheme.hpp does the mapping). The preference
// is read once at start from the settings portal (org.freedesktop.appearance color-scheme),
// or, without a portal that knows it, from GNOME's org.gnome.desktop.interface color-scheme
// when that schema is installed, and followed while the program runs. It is applied through
// GtkSettings' "gtk-application-prefer-dark-theme", which the GTK theme and WebKit both read:
// the windows' widgets and the pages' `prefers-color-scheme` change together.
//
// A GTK_THEME the user set wins: nothing is read or changed then.
#include <gtk/gtk.h>

#include "app/color_scheme.hpp"
#include "core/gobject_ptr.hpp"

namespace veskari::shell {

class Appearance {
 public:
  // On the GUI thread, after GTK is initialised. `bus` is the session bus, or null when
  // there is none (then only GNOME's settings are asked).
  explicit Appearance(GDBusConnection* bus);
  ~Appearance();

  Appearance(const Appearance&) = delete;
  Appearance& operator=(const Appearance&) = delete;

 private:
  // True when the portal answered with a color scheme (applied, and followed from then on).
  bool follow_portal(GDBusConnection* bus);
  void follow_gnome_settings();
  void apply(ColorScheme scheme);

  static void on_setting_changed(GDBusConnection* bus, const char* sender, const char* path, const char* interface,
                                 const char* signal, GVariant* parameters, gpointer self);
  static void on_gnome_changed(GSettings* settings, const char* key, gpointer self);

  // The value GTK had before we asked the desktop (settings.ini, say): kept when the desktop
  // states no preference.
  bool own_prefer_dark_ = false;
  GObjectPtr<GDBusConnection> bus_;
  guint portal_subscription_ = 0;
  GObjectPtr<GSettings> gnome_;
  SignalConnection gnome_connection_;
};

}  // namespace veskari::shell
