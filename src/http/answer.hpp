#pragma once
// What a loopback server sends for one request, built without touching a socket: the head
// and any body bytes held in memory, then, for files, a stretch of the open file that the
// serving loop sends straight from the descriptor.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "http/request_target.hpp"

namespace veskari {

// A file body up to this size is read into the answer and leaves with its head in one
// call; a larger one is sent from the file.
inline constexpr std::size_t file_bytes_in_memory = 32768;

struct Answer {
  std::string bytes;          // the head, then body bytes held in memory
  // When set: `length` bytes of this file from `offset` follow `bytes`. Shared with the
  // served folder's cache, and with other answers sending the same file.
  std::shared_ptr<const UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// "HTTP/1.1 STATUS REASON", Content-Type, Content-Length, the lines in `extra` (each
// ending in CR LF), Cache-Control: no-store, X-Content-Type-Options: nosniff,
// Connection: close, and the empty line. Reasons for 200, 206, 400, 403, 404, 405, 409,
// 416 and 500; "Error" for any other status.
std::string answer_head(std::uint16_t status, std::string_view content_type, std::uint64_t content_length,
                        std::string_view extra = {});

// The head and, unless `head_only`, `body` (Content-Length is the body's length either way).
Answer fixed_answer(std::uint16_t status, std::string_view content_type, std::string_view body, bool head_only);

// `bytes` sent as they are, for answers with their own header set.
Answer raw_answer(std::string_view bytes);

// The answer for the regular file `target` names in `folder` (open_served_file), or
// nothing when it names none. Every 200 and 206 carries "Accept-Ranges: bytes". For a GET,
// `range` (the Range header) may pick one part: 206 with Content-Range, or 416 "Range not
// satisfiable" with "Content-Range: bytes */SIZE"; HEAD ignores it. The size is the one the
// open file has; a read of the first bytes that fails (HEAD reads one byte) answers 500
// with `read_failure_body`, as does a file that turns out shorter than its size said.
// A file asked for again while its path names it unchanged is answered from the folder's
// cache (file_cache.hpp): a small one's bytes from memory, a larger one from the descriptor
// kept open, its first byte read again before the head is sent.
std::optional<Answer> file_answer(const ServedFolder& folder, std::string_view target, bool head_only,
                                  std::optional<std::string_view> range, std::string_view read_failure_body);

}  // namespace veskari
