#pragma once
// The small HTTP/1.1 responder behind both loopback servers: one request per connection,
// one connection at a time, GET and HEAD only (the servers decide), every answer closed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "http/request_head.hpp"
#include "http/request_target.hpp"

namespace veskari {

// How long a client has, from its connection being accepted, to send the whole head; also
// the write time-out of the answer.
inline constexpr std::chrono::milliseconds head_time_limit{2000};
// The longest the accept loop goes without looking at its stop flag.
inline constexpr std::chrono::milliseconds stop_check_interval{25};

// Reads one request head from `connection` until `deadline` (each read waits only for the
// time left). Nothing when the peer closes, a read fails or the deadline passes (no answer),
// when the request line is not UTF-8 (no answer), or when the head is too long or its
// request line malformed (the 400 answer has been written).
std::optional<RequestHead> parse_http_head(int connection, std::chrono::steady_clock::time_point deadline);
std::optional<RequestHead> parse_http_head(int connection);

// Writes one whole answer: status line, Content-Type, Content-Length, Cache-Control:
// no-store, X-Content-Type-Options: nosniff, Connection: close, then the body unless
// `head_only`. Gives up when the client takes no bytes for head_time_limit. Fails with the
// system error text; callers close the connection either way.
std::expected<void, std::string> write_demo_response(int connection, std::uint16_t status,
                                                     std::string_view content_type, std::string_view body,
                                                     bool head_only);

// Writes `bytes` as they are (for answers with their own header set). Ignores failures.
void write_raw_response(int connection, std::string_view bytes);

// True when `path` names a regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

// Answers with the file at `file` if it is a regular file: 200 and its bytes with its
// Content-Type, or 500 "text/plain; charset=utf-8" with `read_failure_body` when it cannot
// be read. False, with nothing written, when it is not a regular file.
bool write_file_response(int connection, const std::filesystem::path& file, bool head_only,
                         std::string_view read_failure_body);

// Resolves `target` in `root` (resolve_demo_file) and, when it names a regular file,
// answers as write_file_response does. False, with nothing written, otherwise.
bool write_served_file(int connection, const std::filesystem::path& root, std::string_view target, bool head_only,
                       std::string_view read_failure_body);

// Called with each well-formed request; writes at most one answer on the connection.
using RequestHandler = std::function<void(int connection, std::string_view method, std::string_view target)>;

// Accepts connections on `listener` until `stop` is set or accepting fails for good, one
// connection at a time: reads the head, refuses a Host that is not this server's own with
// 403, hands the request to `handler`, closes. Closes the listener on return.
void serve_loop(UniqueFd listener, const std::atomic<bool>& stop, const RequestHandler& handler);

}  // namespace veskari
