// libFuzzer target for the request-head rules: assembling a head from reads of any sizes
// and checking its request line. Built by build.sh, not by CMake.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/request_head.hpp"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool has_ascii_blank(std::string_view text) { return text.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // First byte: read size for the chunked run; next two: the server's port for the Host check.
  const std::size_t chunk = data[0] % 32 + 1;
  const unsigned port = static_cast<unsigned>(data[1]) << 8 | data[2];
  const std::string_view stream(reinterpret_cast<const char*>(data + 3), size - 3);

  using veskari::HeadAssembler;
  HeadAssembler whole;
  const auto whole_state = whole.feed(stream);
  HeadAssembler pieces;
  auto state = HeadAssembler::State::NeedMore;
  for (std::size_t at = 0; at < stream.size() && state == HeadAssembler::State::NeedMore; at += chunk)
    state = pieces.feed(stream.substr(at, chunk));

  // However the bytes were split, the end of the head is found at the same place: a stream
  // that never grows past the limit must give the same answer both ways.
  if (stream.size() <= veskari::max_head_bytes) require(state == whole_state);
  if (state == HeadAssembler::State::Complete) require(whole_state == HeadAssembler::State::Complete);
  if (state == HeadAssembler::State::TooLarge) require(pieces.bytes().size() > veskari::max_head_bytes);
  require(pieces.bytes().size() <= veskari::max_head_bytes + chunk);
  if (state != HeadAssembler::State::Complete) return 0;
  require(pieces.bytes().find("\r\n\r\n") != std::string_view::npos);

  const auto check = veskari::check_request_head(pieces.bytes());
  if (check.verdict != veskari::HeadVerdict::Accepted) return 0;
  const auto& head = check.head;
  const auto line = pieces.bytes().substr(0, pieces.bytes().find('\n'));
  require(!head.method.empty() && !head.target.empty());
  require(!has_ascii_blank(head.method) && !has_ascii_blank(head.target));
  require(line.find(head.method) != std::string_view::npos);
  require(line.find(head.target) != std::string_view::npos);
  require(line.find("HTTP/1.") != std::string_view::npos);
  // Without a Host line nothing is refused; with two, everything is.
  if (!head.host) require(veskari::host_is_own(head, port));
  if (head.repeated_host) require(!veskari::host_is_own(head, port));
  return 0;
}
