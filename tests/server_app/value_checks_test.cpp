/*
 * Pins down which text the value checks accept, the trimmed value they hand back and the exact
 * sentence they refuse with. One table drives three checks through a shared function pointer type.
 * The path and home folder tests override HOME for a scope of their own, since both results depend
 * on it.
 */
#include <gtest/gtest.h>

#include "server_app/value_checks.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using Check = std::expected<std::string, std::string> (*)(std::string_view, std::string_view);

// Begins with L, the label the table's loop passes to every check, so a match also proves the
// label reaches the sentence.
constexpr const char* env_message = "L can only contain letters, numbers and ./:@%+=,~-";
constexpr const char* host_message =
    "L can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the host or IP; the SSH "
    "user goes in its own field)";

TEST(ValueChecks, Table) {
  const struct {
    Check check;
    // The NUL row gives its length, 3, because a view made from the bare literal would end at the
    // NUL and hold just "a". The "cher" literal is split off because a hex escape would otherwise
    // take in its c as another digit.
    std::string_view text;
    std::string expected;  // value, or the message when `fails`
    bool fails;
  } cases[] = {
      {safe_value, "  keep inner  spaces\t", "keep inner  spaces", false},
      {safe_value, "", "L is required.", true},
      {safe_value, " \t\u3000 ", "L is required.", true},
      {safe_value, "a=b", "L contains an unsupported character.", true},
      {safe_value, "/srv/arch=ive", "L contains an unsupported character.", true},
      {safe_value, std::string_view("a\0b", 3), "L contains an unsupported character.", true},
      {safe_value, "a\nb", "L contains an unsupported character.", true},
      {safe_value, "a\rb", "L contains an unsupported character.", true},
      {safe_value, "tab\tinside", "tab\tinside", false},
      {safe_value, "Jos\xc3\xa9", "Jos\xc3\xa9", false},
      {safe_env_value, " user_1.a:b@c%d+e,f~g-h ", "user_1.a:b@c%d+e,f~g-h", false},
      {safe_env_value, "two words", env_message, true},
      {safe_env_value, "tab\tinside", env_message, true},
      {safe_env_value, "Jos\xc3\xa9", env_message, true},
      {safe_env_value, "semi;colon", env_message, true},
      {safe_env_value, "x=y", "L contains an unsupported character.", true},
      {safe_env_value, "  ", "L is required.", true},
      {safe_host_value, "nas.local", "nas.local", false},
      {safe_host_value, "192.168.1.20", "192.168.1.20", false},
      {safe_host_value, "fe80::1", "fe80::1", false},
      {safe_host_value, "me@nas.local", host_message, true},
      {safe_host_value, "b\xc3\xbc" "cher", host_message, true},
      {safe_host_value, "nas local", host_message, true},
  };
  for (const auto& c : cases) {
    auto result = c.check(c.text, "L");
    if (c.fails) {
      // ASSERT, since reading error() from a result that holds a value is undefined; a mismatch
      // here also ends the table, leaving later rows unchecked.
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error(), c.expected) << c.text;
    } else {
      ASSERT_TRUE(result) << c.text << ": " << result.error();
      EXPECT_EQ(*result, c.expected);
    }
  }
}

TEST(ValueChecks, PathsExpandOnlyALeadingTildeSlash) {
  testing::ScopedEnv home("HOME", "/home/user");
  const struct {
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"  ~/Veskari  ", "/home/user/Veskari"},
      {"~/", "/home/user"},
      {"~", "~"},
      {"~other/x", "~other/x"},
      {"relative/dir", "relative/dir"},
      {"/abs/dir", "/abs/dir"},
  };
  for (const auto& c : cases) {
    auto result = resolve_path_value(c.text, "Installation folder");
    ASSERT_TRUE(result) << c.text;
    // Compared as text, so "~/" must give "/home/user" with no trailing slash.
    EXPECT_EQ(result->string(), c.expected);
  }
  EXPECT_EQ(resolve_path_value(" ", "Installation folder").error(), "Installation folder is required.");
}

TEST(ValueChecks, HomeFallsBackToTheUserDatabase) {
  {
    testing::ScopedEnv home("HOME", "/somewhere");
    EXPECT_EQ(home_dir()->string(), "/somewhere");
  }
  // An empty HOME must count as unset; otherwise "~/x" would resolve against an empty path.
  testing::ScopedEnv empty("HOME", "");
  auto home = home_dir();
  ASSERT_TRUE(home);  // the test user has an entry with a home folder
  EXPECT_FALSE(home->empty());
  // Compared with whatever folder the fallback gave, so the test holds under different accounts.
  EXPECT_EQ(resolve_path_value("~/x", "L")->string(), (*home / "x").string());
}

}  // namespace
}  // namespace veskari
