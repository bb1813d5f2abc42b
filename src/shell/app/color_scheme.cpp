#include "app/color_scheme.hpp"

namespace veskari::shell {

ColorScheme color_scheme_from_portal_value(guint32 value) {
  switch (value) {
    case 1:
      return ColorScheme::prefer_dark;
    case 2:
      return ColorScheme::prefer_light;
    default:
      return ColorScheme::no_preference;
  }
}

std::optional<ColorScheme> color_scheme_from_portal_variant(GVariant* value) {
  // A portal answer is a tuple of one variant; a tuple of anything else is not ours.
  if (!value) return std::nullopt;
  g_autoptr(GVariant) current = g_variant_ref(value);
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_TUPLE)) {
    if (g_variant_n_children(current) != 1) return std::nullopt;
    g_autoptr(GVariant) inner = g_variant_get_child_value(current, 0);
    std::swap(current, inner);
  }
  // Bounded: a reply nests at most a few variants, and a hostile one cannot make us loop.
  for (int depth = 0; depth < 4 && g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT); ++depth) {
    g_autoptr(GVariant) inner = g_variant_get_variant(current);
    std::swap(current, inner);
  }
  if (!g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return color_scheme_from_portal_value(g_variant_get_uint32(current));
}

ColorScheme color_scheme_from_gnome_setting(std::string_view value) {
  if (value == "prefer-dark") return ColorScheme::prefer_dark;
  if (value == "prefer-light") return ColorScheme::prefer_light;
  return ColorScheme::no_preference;
}

bool prefer_dark_theme(ColorScheme scheme, bool own) {
  switch (scheme) {
    case ColorScheme::prefer_dark:
      return true;
    case ColorScheme::prefer_light:
      return false;
    case ColorScheme::no_preference:
      break;
  }
  return own;
}

bool follows_desktop_color_scheme(const char* gtk_theme) { return !gtk_theme || !*gtk_theme; }

}  // namespace veskari::shell
