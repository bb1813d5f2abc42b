#pragma once
// The Range header of a GET for a file: which bytes to send. No sockets or files here, so
// every form of the header can be tried on its own.
#include <cstdint>
#include <optional>
#include <string_view>

namespace veskari {

enum class RangeKind {
  Whole,          // no usable Range header: the whole file, 200
  Part,           // one satisfiable range: 206 with `first` and `length`
  Unsatisfiable,  // one well-formed range that misses the file: 416
};

struct RangeChoice {
  RangeKind kind = RangeKind::Whole;
  std::uint64_t first = 0;   // Part only
  std::uint64_t length = 0;  // Part only, never 0
};

// The bytes a Range header value asks of a file of `size` bytes. One range of the unit
// "bytes" (unit case ignored, blanks around the value and the range allowed): "a-b" (b cut
// to the end of the file), "a-", or "-n" (the last n bytes, the whole file when it is
// shorter). A start at or past the end, "-0", or any range of an empty file is
// Unsatisfiable. Anything else is Whole: no header, another unit, several ranges, b < a,
// signs, spaces inside a number, any other byte. Numbers of any length are read without
// overflow.
RangeChoice choose_range(std::optional<std::string_view> header, std::uint64_t size);

}  // namespace veskari
