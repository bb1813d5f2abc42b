/*
 * Reads a Range value from the left (unit, equals sign, one range) and sets it against the file
 * size. Form is judged before size: a malformed value gives the whole file even if its numbers
 * would also miss the file, and only a well-formed range can be unsatisfiable.
 */
#include "http/byte_range.hpp"

#include <limits>

namespace veskari {
namespace {

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A run of ASCII digits, saturating at the largest value: a position that large lies past
// any file, so saturation never changes the answer.
std::optional<std::uint64_t> parse_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so nothing wraps. Once at the largest value,
    // further digits leave it there, though a non-digit still makes the whole text invalid.
    value = value > (most - digit) / 10 ? most : value * 10 + digit;
  }
  return value;
}

bool unit_is_bytes(std::string_view unit) {
  constexpr std::string_view bytes = "bytes";
  if (unit.size() != bytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    const char c = unit[i] >= 'A' && unit[i] <= 'Z' ? static_cast<char>(unit[i] - 'A' + 'a') : unit[i];
    if (c != bytes[i]) return false;
  }
  return true;
}

}  // namespace

RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size) {
  const RangeChoice whole{};
  if (!header) return whole;
  const std::string_view value = trim_blanks(*header);
  const auto equals = value.find('=');
  if (equals == std::string_view::npos || !unit_is_bytes(value.substr(0, equals))) return whole;
  const std::string_view spec = trim_blanks(value.substr(equals + 1));
  // Several ranges would need a multipart answer; the whole file is a valid answer to them.
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return whole;
  // The split is at the first dash, so "1--5" leaves "-5" as the last position, which
  // parse_position refuses.
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  const RangeChoice unsatisfiable{RangeKind::Unsatisfiable, 0, 0};

  if (first_text.empty()) {
    const auto suffix = parse_position(last_text);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return unsatisfiable;
    // "-500" of a 200-byte file gives length 200 from 0; of a 1000-byte file, 500 from 500. The
    // cut keeps the subtraction below from wrapping.
    const std::uint64_t length = *suffix < size ? *suffix : size;
    return {RangeKind::Part, size - length, length};
  }
  const auto first = parse_position(first_text);
  if (!first) return whole;
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!last_text.empty()) {
    const auto parsed = parse_position(last_text);
    if (!parsed || *parsed < *first) return whole;
    last = *parsed;
  }
  // Must come before the cut: past this line `size` is at least 1, so `size - 1` cannot wrap, and
  // the cut `last` stays at or above `first`. For 10 bytes, "4-99" becomes 4 to 9, length 6.
  if (*first >= size) return unsatisfiable;
  if (last >= size) last = size - 1;
  return {RangeKind::Part, *first, last - *first + 1};
}

}  // namespace veskari
