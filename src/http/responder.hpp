#pragma once
// The small HTTP/1.1 responder behind both loopback servers: one thread per server, many
// connections at once, one request per connection, GET and HEAD only (the servers decide),
// every answer closed.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "core/fd.hpp"
#include "http/answer.hpp"
#include "http/request_head.hpp"

namespace veskari {

// How long a client has, from its connection being accepted, to send the whole head; also
// the longest an answer may wait for the client to take any bytes.
inline constexpr std::chrono::milliseconds head_time_limit{2000};
// Besides that, a whole answer gets head_time_limit plus the time its bytes take at this
// rate, so a client reading slowly cannot hold a connection for ever.
inline constexpr std::uint64_t answer_bytes_per_second = 1'000'000;
// The longest the serving loop goes without looking at its stop flag.
inline constexpr std::chrono::milliseconds stop_check_interval{25};
// The whole answer to a connection from a process of another account.
inline constexpr std::string_view foreign_peer_text = "This portal belongs to another user of this computer.";
// Open connections per server. A new one past the bound closes the oldest one still
// sending its head; when every one is being answered, new ones wait in the listen queue.
inline constexpr std::size_t max_connections = 256;

// True when `path` names a regular file (links followed).
bool is_regular_file_at(const std::filesystem::path& path);

// Called with each well-formed request whose Host is the server's own; answers it. May
// throw: that connection is then closed without an answer.
using RequestHandler = std::function<Answer(const RequestHead& request)>;

// Serves `listener` until `stop` is set or accepting fails for good. Waits on the listener
// and every open connection together: looks up which account holds the other end of each
// connection as it is accepted (peer_owner.hpp) and closes one whose owner cannot be found
// unanswered; reads each head (answering a connection held by another account than this
// process's effective one with 403 and foreign_peer_text whatever it asked; refusing a Host
// that is not this server's own with 403, a malformed head with 400), hands the request to
// `handler`, sends the answer without blocking (file bodies straight from the file), closes.
// Deadlines are per connection: head_time_limit for the head, and for the answer its budget
// and the stall limit; `bytes_per_second` is the rate the answer budget allows for. Closes
// the listener and every connection on return.
void serve_loop(UniqueFd listener, const std::atomic<bool>& stop, const RequestHandler& handler,
                std::uint64_t bytes_per_second = answer_bytes_per_second);

}  // namespace veskari
