// libFuzzer target for the Range header: whatever the bytes and the file size, a chosen
// part lies inside the file and is not empty, and writing it back as a header gives the
// same part. Built by build.sh, not by CMake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "http/byte_range.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte picks the file size: small sizes, where the edges are, or a large one.
  std::uint64_t file_size = data[0];
  if (data[0] >= 0xf0 && size >= 9) {
    std::memcpy(&file_size, data + 1, sizeof file_size);
    data += sizeof file_size;
    size -= sizeof file_size;
  }
  const std::string_view header(reinterpret_cast<const char*>(data + 1), size - 1);
  using veskari::RangeKind;
  const auto choice = veskari::choose_range(header, file_size);
  require(veskari::choose_range(std::nullopt, file_size).kind == RangeKind::Whole);
  switch (choice.kind) {
    case RangeKind::Whole:
      break;
    case RangeKind::Unsatisfiable:
      require(header.find('-') != std::string_view::npos);
      break;
    case RangeKind::Part: {
      require(choice.length > 0 && choice.first < file_size);
      require(choice.length <= file_size - choice.first);
      const std::uint64_t last = choice.first + choice.length - 1;
      const auto again = veskari::choose_range("bytes=" + std::to_string(choice.first) + "-" + std::to_string(last),
                                               file_size);
      require(again.kind == RangeKind::Part && again.first == choice.first && again.length == choice.length);
      if (last == file_size - 1) {
        const auto suffix = veskari::choose_range("bytes=-" + std::to_string(choice.length), file_size);
        require(suffix.kind == RangeKind::Part && suffix.first == choice.first && suffix.length == choice.length);
      }
      break;
    }
  }
  return 0;
}
