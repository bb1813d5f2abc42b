/*
 * One strict decoder, utf8_sequence, lies under the validity check, the lossy decoding, the code
 * point walk and the Unicode trimming, so they agree on what is well-formed. Its callers move by
 * the length it returns and treat 0 as ill-formed, each in its own way: fail, replace or stop. The
 * trimming functions copy nothing: they return views of the caller's bytes, which must outlive
 * them. append_utf8 goes the other way, from a code point to bytes.
 */
#include "core/text.hpp"

namespace veskari {
namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is ill-formed; on an
// ill-formed sequence `bad` gets the length of its maximal valid prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t pos, char32_t& cp, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  // Only the second byte can have a narrower range. After E0 it starts at A0 and after F0 at 90,
  // which shuts out overlong forms; after ED it ends at 9F, which shuts out surrogates; after F4
  // it ends at 8F, which keeps the value within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they end in the last branch with `bad`
  // still 1.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (pos + i >= s.size()) return 0;
    const unsigned char b = byte(pos + i);
    const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    cp = (cp << 6) | (b & 0x3F);
    // Grows only once a byte is accepted: E2 82 41 stops at 41 with `bad` at 2, so lossy_utf8
    // writes one U+FFFD for E2 82 and then reads 41 afresh.
    bad = i + 1;
  }
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    const auto n = utf8_sequence(bytes, pos, cp, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t cp;
    std::size_t bad;
    const auto n = utf8_sequence(bytes, pos, cp, bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      pos += bad;
    } else {
      out.append(bytes.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

// `pos` must be below the text's size, as the first byte is read without a check.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp;
  std::size_t bad;
  const auto n = utf8_sequence(text, pos, cp, bad);
  if (n == 0) {
    // One byte, not `bad`: a cut-off E2 82 gives two U+FFFD here but one in lossy_utf8.
    pos += 1;
    return U'\uFFFD';
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC gives E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  // Leading side: walk forward while the code points are white space.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    std::size_t bad;
    const auto n = utf8_sequence(text, start, cp, bad);
    if (n == 0 || !is_unicode_whitespace(cp)) break;
    start += n;
  }
  text.remove_prefix(start);
  // Trailing side: find the start of the last sequence and test it.
  while (!text.empty()) {
    std::size_t begin = text.size() - 1;
    while (begin > 0 && text.size() - begin < 4 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    char32_t cp;
    std::size_t bad;
    const auto n = utf8_sequence(text, begin, cp, bad);
    // The sequence must end where the text ends. With a space and a stray 80, the step back lands
    // on the space, whose length 1 is not 2; without this test the stray byte would be trimmed.
    if (n == 0 || begin + n != text.size() || !is_unicode_whitespace(cp)) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const auto b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = text.find_last_not_of(ws);
  return text.substr(b, e - b + 1);
}

std::string_view strip_quotes(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

}  // namespace veskari
