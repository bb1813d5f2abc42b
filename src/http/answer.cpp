#include "http/answer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <expected>

#include "http/byte_range.hpp"

namespace veskari {
namespace {

constexpr std::string_view text_type = "text/plain; charset=utf-8";

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// Decimal digits appended in place: the head is built with appends only, which keeps
// GCC's -O3 string analysis from seeing concatenations of temporaries.
void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Reads up to `want` bytes at `offset`; what pread gave, or the errno.
std::expected<std::size_t, int> read_at(int fd, char* into, std::size_t want, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, into + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

std::string answer_head(std::uint16_t status, std::string_view content_type, std::uint64_t content_length,
                        std::string_view extra) {
  std::string head;
  head.reserve(160 + content_type.size() + extra.size());
  head.append("HTTP/1.1 ");
  append_number(head, status);
  head.append(" ").append(reason_phrase(status));
  head.append("\r\nContent-Type: ").append(content_type);
  head.append("\r\nContent-Length: ");
  append_number(head, content_length);
  head.append("\r\n").append(extra);
  head.append("Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  return head;
}

Answer fixed_answer(std::uint16_t status, std::string_view content_type, std::string_view body, bool head_only) {
  Answer answer;
  answer.bytes = answer_head(status, content_type, body.size());
  if (!head_only) answer.bytes.append(body);
  return answer;
}

Answer raw_answer(std::string_view bytes) {
  Answer answer;
  answer.bytes.assign(bytes);
  return answer;
}

namespace {

Answer unsatisfiable(std::uint64_t size) {
  std::string extra = "Content-Range: bytes */";
  append_number(extra, size);
  extra.append("\r\nAccept-Ranges: bytes\r\n");
  constexpr std::string_view body = "Range not satisfiable";
  Answer answer;
  answer.bytes = answer_head(416, text_type, body.size(), extra);
  answer.bytes.append(body);
  return answer;
}

// The head of the 200 answer for the whole file, or of the 206 answer for the part `choice`.
std::string file_head(std::string_view type, std::uint64_t size, const RangeChoice& choice) {
  const bool part = choice.kind == RangeKind::Part;
  std::string extra;
  if (part) {
    extra = "Content-Range: bytes ";
    append_number(extra, choice.first);
    extra.append("-");
    append_number(extra, choice.first + choice.length - 1);
    extra.append("/");
    append_number(extra, size);
    extra.append("\r\n");
  }
  extra.append("Accept-Ranges: bytes\r\n");
  return answer_head(part ? 206 : 200, type, part ? choice.length : size, extra);
}

// Reads what goes before the head: a small body whole after the head already in `answer`,
// else (and for HEAD) a one-byte probe, so a file that cannot be read still gets its 500.
// At least one byte is asked for: a file that says it is empty may still fail to read.
// False when the read failed or the file was shorter than its size said. True with
// `in_memory` telling whether the body is now in the answer.
bool read_first_bytes(int fd, Answer& answer, bool head_only, std::uint64_t first, std::uint64_t length,
                      bool& in_memory) {
  in_memory = !head_only && length <= file_bytes_in_memory;
  const std::size_t want = in_memory ? static_cast<std::size_t>(length) : 0;
  const std::size_t head_size = answer.bytes.size();
  std::expected<std::size_t, int> got = 0;
  answer.bytes.resize_and_overwrite(head_size + std::max<std::size_t>(want, 1), [&](char* data, std::size_t) {
    got = read_at(fd, data + head_size, std::max<std::size_t>(want, 1), first);
    return got ? head_size + std::min(*got, want) : head_size;
  });
  // Shorter than its size said: the file shrank before anything was promised.
  const bool short_read = got && (in_memory ? *got < want : !head_only && *got == 0);
  return got && !short_read;
}

// The answer from a remembered file: no file is opened, and a small file is not read at all.
Answer cached_answer(const CachedFile& hit, const std::string& relative, bool head_only,
                     std::optional<std::string_view> range, std::string_view read_failure_body) {
  const auto size = static_cast<std::uint64_t>(hit.identity.size);
  const RangeChoice choice = head_only ? RangeChoice{} : choose_range(range, size);
  if (choice.kind == RangeKind::Unsatisfiable) return unsatisfiable(size);
  const bool part = choice.kind == RangeKind::Part;
  const std::uint64_t first = part ? choice.first : 0;
  const std::uint64_t length = part ? choice.length : size;
  Answer answer;
  if (!part) answer.bytes.assign(hit.prepared, 0, hit.head_size);
  else answer.bytes = file_head(demo_content_type(relative), size, choice);
  if (hit.whole) {
    if (!head_only) answer.bytes.append(hit.prepared, hit.head_size + first, length);
    return answer;
  }
  // The same reads as for a file just opened.
  bool in_memory = false;
  if (!read_first_bytes(hit.file->get(), answer, head_only, first, length, in_memory))
    return fixed_answer(500, text_type, read_failure_body, head_only);
  if (!head_only && !in_memory) {
    answer.file = hit.file;
    answer.offset = first;
    answer.length = length;
  }
  return answer;
}

}  // namespace

std::optional<Answer> file_answer(const ServedFolder& folder, std::string_view target, bool head_only,
                                  std::optional<std::string_view> range, std::string_view read_failure_body) {
  auto relative = target_relative_path(target);
  if (!relative) return std::nullopt;
  FileCache& cache = folder.cache();
  if (const CachedFile* hit = cache.find(folder.fd(), *relative))
    return cached_answer(*hit, *relative, head_only, range, read_failure_body);

  ServedFile file = open_served_relative(folder, *relative);
  if (file.kind == ServedFile::Kind::Missing) return std::nullopt;
  if (file.kind == ServedFile::Kind::Unreadable) return fixed_answer(500, text_type, read_failure_body, head_only);

  const std::string_view type = demo_content_type(file.relative);
  const std::uint64_t size = file.size;
  const RangeChoice choice = head_only ? RangeChoice{} : choose_range(range, size);
  if (choice.kind == RangeKind::Unsatisfiable) return unsatisfiable(size);
  const bool part = choice.kind == RangeKind::Part;
  const std::uint64_t first = part ? choice.first : 0;
  const std::uint64_t length = part ? choice.length : size;

  Answer answer;
  answer.bytes = file_head(type, size, choice);

  // The first bytes are read before the head leaves; a small body leaves with it.
  const std::size_t head_size = answer.bytes.size();
  bool in_memory = false;
  if (!read_first_bytes(file.fd.get(), answer, head_only, first, length, in_memory))
    return fixed_answer(500, text_type, read_failure_body, head_only);

  // Remembered for the next request: a small file once it has been read whole, a larger one
  // by its descriptor. A small file asked for in part or by HEAD waits for a whole GET.
  const bool small = size <= file_bytes_in_memory;
  const bool keep = (!small || (in_memory && !part)) && cache.settled(file.identity);
  std::shared_ptr<const UniqueFd> shared;
  if (!in_memory || (keep && !small)) shared = std::make_shared<const UniqueFd>(std::move(file.fd));
  if (keep) {
    CachedFile entry;
    entry.identity = file.identity;
    entry.whole = small;
    if (!small) entry.file = shared;
    entry.prepared = part ? file_head(type, size, RangeChoice{}) : answer.bytes.substr(0, head_size);
    entry.head_size = entry.prepared.size();
    if (small) entry.prepared.append(answer.bytes, head_size);
    cache.keep(*relative, std::move(entry));
  }
  if (!head_only && !in_memory) {
    answer.file = std::move(shared);
    answer.offset = first;
    answer.length = length;
  }
  return answer;
}

}  // namespace veskari
