#pragma once
// The desktop's light-or-dark preference, as the settings portal and GNOME's settings spell
// it, turned into the one answer GTK takes: whether the application prefers the dark
// variant of its theme. No window is involved, so all of it is testable without a display.
#include <optional>
#include <string_view>
#include <utility>

#include <glib.h>

namespace veskari::shell {

enum class ColorScheme { no_preference, prefer_dark, prefer_light };

// org.freedesktop.appearance color-scheme as the portal sends it: 1 prefers dark, 2 prefers
// light, 0 and any value a newer desktop may add mean no preference.
ColorScheme color_scheme_from_portal_value(guint32 value);

// The value inside a portal answer or signal: ReadOne answers (v), the older Read answers
// (v) holding one more variant, SettingChanged carries a bare v. Nested variants are
// unwrapped; nothing when there is no 32-bit unsigned number inside.
std::optional<ColorScheme> color_scheme_from_portal_variant(GVariant* value);

// org.gnome.desktop.interface color-scheme: "prefer-dark", "prefer-light" or "default".
ColorScheme color_scheme_from_gnome_setting(std::string_view value);

// What "gtk-application-prefer-dark-theme" should be: the desktop's wish when it has one,
// otherwise `own` (the value GTK had before the desktop was asked, from settings.ini say).
bool prefer_dark_theme(ColorScheme scheme, bool own);

// A GTK_THEME the user set names the theme and its variant outright; GTK then ignores the
// dark-theme preference for its widgets, so the desktop is not followed at all and the web
// pages keep matching the widgets. `gtk_theme` is the variable's value, or null when unset.
bool follows_desktop_color_scheme(const char* gtk_theme);

}  // namespace veskari::shell
