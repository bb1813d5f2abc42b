/*
 * Turns the raw bytes of an HTTP request into checked fields. feed gathers reads until the empty
 * line has arrived, and the buffered bytes are then what check_request_head needs. That function
 * splits the request line and goes on to the header lines only when the request line is well
 * formed. host_is_own works on the result and needs an Accepted head, since one left unfilled has
 * no host and counts as own.
 */
#include "http/request_head.hpp"

#include <vector>

#include "core/text.hpp"

namespace veskari {
namespace {

constexpr std::string_view end_of_head = "\r\n\r\n";

// Folds only A to Z: other bytes must match exactly, and no locale plays a part.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Pieces of valid UTF-8 text separated by runs of Unicode white space.
std::vector<std::string_view> split_at_whitespace(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    // next_code_point moves pos past the character, so its start is kept first: a piece begins
    // there or ends just before it.
    const std::size_t here = pos;
    const char32_t c = next_code_point(line, pos);
    if (is_unicode_whitespace(c)) {
      if (start != std::string_view::npos) pieces.push_back(line.substr(start, here - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(line.substr(start));
  return pieces;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

void read_header_lines(std::string_view lines, RequestHead& head) {
  int ranges = 0;
  bool if_range = false;
  for_each_line(lines, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (ascii_iequals(name, "range")) {
      if (ranges++ == 0) head.range = std::string(value);
    } else if (ascii_iequals(name, "if-range")) {
      if_range = true;
    } else if (ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding")) {
      head.announces_body = true;
    } else if (ascii_iequals(name, "host")) {
      if (head.host)
        head.repeated_host = true;
      else
        head.host = std::string(value);
    }
  });
  // Decided after the last line, because If-Range may stand before or after Range.
  if (ranges > 1 || if_range) head.range.reset();
}

}  // namespace

HeadAssembler::State HeadAssembler::feed(std::string_view bytes) {
  // Complete and TooLarge are final: bytes fed later are not even buffered.
  if (state_ != State::NeedMore) return state_;
  buffer_.append(bytes);
  if (buffer_.size() >= end_of_head.size()) {
    // Only the last three old bytes can begin a marker that the new bytes complete.
    if (buffer_.find(end_of_head, searched_) != std::string::npos) return state_ = State::Complete;
    // With 10 bytes buffered the next search starts at 7, so CR LF CR at 7 to 9 still joins an LF
    // that arrives next.
    searched_ = buffer_.size() - (end_of_head.size() - 1);
  }
  // Tested after the marker, so a head that ends in this read is Complete even when the buffer has
  // passed the limit.
  if (buffer_.size() > max_head_bytes) state_ = State::TooLarge;
  return state_;
}

HeadCheck check_request_head(std::string_view head) {
  HeadCheck check{HeadVerdict::Malformed, {}};
  const auto first_lf = head.find('\n');
  std::string_view line = head.substr(0, first_lf);
  // Has to come before split_at_whitespace, which expects valid UTF-8. Header lines are not
  // checked for it.
  if (!is_valid_utf8(line)) {
    check.verdict = HeadVerdict::Dropped;
    return check;
  }
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto pieces = split_at_whitespace(line);
  // "GET /a b HTTP/1.1" makes four pieces and stays Malformed, with an empty head.
  if (pieces.size() != 3 || !pieces[2].starts_with("HTTP/1.")) return check;

  check.verdict = HeadVerdict::Accepted;
  check.head.method = std::string(pieces[0]);
  check.head.target = std::string(pieces[1]);
  if (first_lf != std::string_view::npos) {
    std::string_view rest = head.substr(first_lf + 1);
    // The head ends with the empty line (whose LF comes at or after the first one);
    // anything after it is not a header.
    if (const auto end = head.find(end_of_head); end != std::string_view::npos)
      rest = head.substr(first_lf + 1, end + 2 - (first_lf + 1));
    read_header_lines(rest, check.head);
  }
  return check;
}

bool host_is_own(const RequestHead& head, unsigned port) {
  if (head.repeated_host) return false;
  // A Host line with an empty value is not the same as none: it is present and fails the
  // comparison below.
  if (!head.host) return true;
  const std::string port_text = std::to_string(port);
  return ascii_iequals(*head.host, "127.0.0.1:" + port_text) || ascii_iequals(*head.host, "localhost:" + port_text);
}

}  // namespace veskari
