#pragma once
// Text helpers shared by every module: UTF-8 checks, lossy decoding, trimming and joining.
#include <string>
#include <string_view>
#include <type_traits>

namespace veskari {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes `bytes` as UTF-8, replacing each ill-formed sequence by U+FFFD (maximal subparts,
// the way WHATWG and most runtimes do it). The result is always valid UTF-8.
std::string lossy_utf8(std::string_view bytes);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space at both ends of UTF-8 text. Bytes that are not valid UTF-8
// are never trimmed.
std::string_view trim_unicode(std::string_view text);

// Joins text pieces and numbers (written in decimal) into one string; g++ 12 has no
// std::format.
template <class... Parts>
std::string join_text(const Parts&... parts) {
  std::string out;
  auto add = [&out](const auto& part) {
    if constexpr (std::is_arithmetic_v<std::decay_t<decltype(part)>>)
      out += std::to_string(part);
    else
      out += part;
  };
  (add(parts), ...);
  return out;
}

// Removes ASCII white space (space, tab, LF, VT, FF, CR) at both ends.
std::string_view trim_ascii(std::string_view text);

// Splits at line feeds; a carriage return right before a line feed belongs to the break.
// A final line without a line feed counts; an empty text gives no lines.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// Removes every `quote` character at the start and at the end of `text`.
std::string_view strip_quotes(std::string_view text, char quote);

// Next code point of well-formed UTF-8 starting at `pos`; advances `pos`. Returns U+FFFD and
// advances by one byte on an ill-formed sequence.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace veskari
