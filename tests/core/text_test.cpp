/*
 * Pins the core helpers to literal results. Trimming, UTF-8 repair and line splitting run over
 * byte strings, error numbers become text, and parsed JSON is reordered and printed compactly. The
 * tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"

namespace veskari {
namespace {

TEST(Text, TrimUnicodeRemovesEveryWhiteSpaceKindAtBothEnds) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\r\n x \v\f", "x"},
      {"\u3000\u00a0url\u2028\u0085", "url"},
      {"\u200b x", "\u200b x"},  // zero-width space is not white space
      {"", ""},
      {"   ", ""},
      {"\xff  ", "\xff"},  // invalid bytes are never trimmed
      {"  \xe3\x80", "\xe3\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode(c.in), c.out) << c.in;
}

// A bad sequence may give one or several U+FFFD (EF BF BD). The cut-off E2 82 is the start of a
// valid character and gives one; ED cannot be followed by A0, so all three bytes of the surrogate
// give their own.
TEST(Text, LossyUtf8ReplacesEachIllFormedSequence) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff" "b", "a\xef\xbf\xbd" "b"},
      {"\xe2\x82", "\xef\xbf\xbd"},               // truncated sequence: one replacement
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
  // A lead byte of F5 would mean a code point above U+10FFFF, the end of Unicode.
  EXPECT_FALSE(is_valid_utf8("\xf5\x80\x80\x80"));
}

TEST(Text, LinesSplitAtLineFeedsWithCarriageReturnsBelongingToTheBreak) {
  std::vector<std::string> lines;
  // A carriage return is dropped only right before a line feed, so the last piece keeps its own.
  for_each_line("a\r\nb\n\nc\r", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c\r"}));
}

TEST(OsError, DescriptionThenNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(Json, GenericObjectsComeOutInByteOrderAtEveryLevel) {
  auto parsed = parse_json_document(R"( {"b":1,"a":{"z":[{"y":1,"X":2}],"_":null},"B":true} )");
  ASSERT_TRUE(parsed);
  // Byte order puts B (0x42) before _ (0x5F) and a (0x61).
  EXPECT_EQ(to_compact_text(to_ordered(*parsed)), R"({"B":true,"a":{"_":null,"z":[{"X":2,"y":1}]},"b":1})");
  EXPECT_FALSE(parse_json_document("{} trailing"));
  EXPECT_FALSE(parse_json_document(""));
}

}  // namespace
}  // namespace veskari
