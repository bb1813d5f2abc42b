// The desktop's light-or-dark preference as the settings portal and GNOME's settings send it.
#include "app/color_scheme.hpp"

#include <gtest/gtest.h>

namespace veskari::shell {
namespace {

std::optional<ColorScheme> from_reply(const char* text) {
  g_autoptr(GVariant) value = g_variant_parse(nullptr, text, nullptr, nullptr, nullptr);
  EXPECT_NE(value, nullptr) << text;
  return color_scheme_from_portal_variant(value);
}

TEST(ColorScheme, PortalNumbers) {
  EXPECT_EQ(color_scheme_from_portal_value(0), ColorScheme::no_preference);
  EXPECT_EQ(color_scheme_from_portal_value(1), ColorScheme::prefer_dark);
  EXPECT_EQ(color_scheme_from_portal_value(2), ColorScheme::prefer_light);
  // A value a newer desktop may add is no preference, not a guess.
  EXPECT_EQ(color_scheme_from_portal_value(3), ColorScheme::no_preference);
  EXPECT_EQ(color_scheme_from_portal_value(0xffffffffu), ColorScheme::no_preference);
}

TEST(ColorScheme, EveryShapeThePortalAnswersIn) {
  // ReadOne: (v).
  EXPECT_EQ(from_reply("(<uint32 1>,)"), ColorScheme::prefer_dark);
  // Read, as older portals answer it: (v) holding another variant.
  EXPECT_EQ(from_reply("(<<uint32 1>>,)"), ColorScheme::prefer_dark);
  EXPECT_EQ(from_reply("(<<uint32 2>>,)"), ColorScheme::prefer_light);
  // SettingChanged's value: a bare variant.
  EXPECT_EQ(from_reply("<uint32 2>"), ColorScheme::prefer_light);
  EXPECT_EQ(from_reply("<uint32 0>"), ColorScheme::no_preference);
  EXPECT_EQ(from_reply("uint32 1"), ColorScheme::prefer_dark);
}

TEST(ColorScheme, AnswersWithoutANumberAreNoAnswer) {
  EXPECT_EQ(from_reply("(<'prefer-dark'>,)"), std::nullopt);
  EXPECT_EQ(from_reply("(<int32 1>,)"), std::nullopt);
  EXPECT_EQ(from_reply("(<uint32 1>, <uint32 1>)"), std::nullopt);
  EXPECT_EQ(from_reply("()"), std::nullopt);
  // Nesting beyond what any portal sends is refused rather than followed.
  EXPECT_EQ(from_reply("<<<<<<uint32 1>>>>>>"), std::nullopt);
  EXPECT_EQ(color_scheme_from_portal_variant(nullptr), std::nullopt);
}

TEST(ColorScheme, GnomeSetting) {
  EXPECT_EQ(color_scheme_from_gnome_setting("prefer-dark"), ColorScheme::prefer_dark);
  EXPECT_EQ(color_scheme_from_gnome_setting("prefer-light"), ColorScheme::prefer_light);
  EXPECT_EQ(color_scheme_from_gnome_setting("default"), ColorScheme::no_preference);
  EXPECT_EQ(color_scheme_from_gnome_setting(""), ColorScheme::no_preference);
  EXPECT_EQ(color_scheme_from_gnome_setting("Prefer-Dark"), ColorScheme::no_preference);
}

TEST(ColorScheme, NoPreferenceKeepsWhatGtkHad) {
  EXPECT_TRUE(prefer_dark_theme(ColorScheme::prefer_dark, false));
  EXPECT_FALSE(prefer_dark_theme(ColorScheme::prefer_light, true));
  EXPECT_TRUE(prefer_dark_theme(ColorScheme::no_preference, true));
  EXPECT_FALSE(prefer_dark_theme(ColorScheme::no_preference, false));
}

TEST(ColorScheme, AThemeTheUserNamedIsLeftAlone) {
  EXPECT_TRUE(follows_desktop_color_scheme(nullptr));
  EXPECT_TRUE(follows_desktop_color_scheme(""));
  EXPECT_FALSE(follows_desktop_color_scheme("Adwaita:dark"));
  EXPECT_FALSE(follows_desktop_color_scheme("Adwaita"));
}

}  // namespace
}  // namespace veskari::shell
