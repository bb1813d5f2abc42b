#pragma once
// One whole answer written to a socket at once, blocking: the bytes fixed_answer builds, sent
// the way the responder must send them, with no SIGPIPE for a client that went away.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/os_error.hpp"
#include "http/answer.hpp"
#include "http/responder.hpp"

namespace veskari::testing {

// Sends every byte, giving up when the client takes nothing for head_time_limit.
// MSG_NOSIGNAL: a client that went away must not take the process down with SIGPIPE.
inline std::expected<void, int> send_all(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
      pollfd entry{connection, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(head_time_limit.count()));
      if (ready == 0) return std::unexpected(EAGAIN);  // what a send time-out reports
      if (ready < 0 && errno != EINTR) return std::unexpected(errno);
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Writes fixed_answer's bytes whole. Gives up when the client takes no bytes for
// head_time_limit. Fails with the system error text.
inline std::expected<void, std::string> write_demo_response(int connection, std::uint16_t status,
                                                            std::string_view content_type, std::string_view body,
                                                            bool head_only) {
  const Answer answer = fixed_answer(status, content_type, body, head_only);
  auto sent = send_all(connection, answer.bytes);
  if (!sent) return std::unexpected(os_error_text(sent.error()));
  return {};
}

}  // namespace veskari::testing
