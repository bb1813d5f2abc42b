/*
 * Stateless inline helpers: the single-character tests and case mapping carry the hex and
 * comparison functions, while the UTF-8 conversions loop over core/text. Only A to Z change case;
 * other values pass through unchanged.
 */
#pragma once
// Code-point helpers shared by the URL parser and its domain-to-ASCII step: ASCII classes and
// case, UTF-8 to and from code points, dot-separated parts. For src/url only.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace veskari::url_detail {

inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }
// Call only when is_ascii_hex_digit(c) holds; nothing is checked here, so 'g' would give 16. 'F'
// is lowered to 'f', 5 past 'a', giving 15.
inline unsigned hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
}
inline bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

inline std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// `text` must be well-formed UTF-8.
inline std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  // next_code_point moves this forward; the loop ends only through that.
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(next_code_point(text, pos));
  return out;
}

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first, since std::equal reads as many bytes from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Empty parts are kept: "a..b." gives "a", "", "b", "", and an empty input one empty part. The
// parts point into the caller's text, which must outlive them.
inline std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace veskari::url_detail
