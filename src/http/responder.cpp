#include "http/responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include "core/os_error.hpp"

namespace veskari {
namespace {

using Clock = std::chrono::steady_clock;

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

// Sends every byte of `first` then `second`, in as few calls as the socket allows. MSG_NOSIGNAL:
// a client that went away must not take the process down with SIGPIPE.
std::expected<void, int> send_all(int connection, std::string_view first, std::string_view second = {}) {
  std::array<iovec, 2> pieces{{{const_cast<char*>(first.data()), first.size()},
                               {const_cast<char*>(second.data()), second.size()}}};
  std::size_t index = 0;
  while (index < pieces.size()) {
    if (pieces[index].iov_len == 0) {
      ++index;
      continue;
    }
    msghdr message{};
    message.msg_iov = &pieces[index];
    message.msg_iovlen = pieces.size() - index;
    const ssize_t sent = ::sendmsg(connection, &message, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    auto left = static_cast<std::size_t>(sent);
    while (index < pieces.size() && left >= pieces[index].iov_len) left -= pieces[index++].iov_len;
    if (index < pieces.size()) {
      pieces[index].iov_base = static_cast<char*>(pieces[index].iov_base) + left;
      pieces[index].iov_len -= left;
    }
  }
  return {};
}

void set_time_limit(int connection, int option) {
  timeval limit{};
  limit.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(head_time_limit).count();
  (void)::setsockopt(connection, SOL_SOCKET, option, &limit, sizeof limit);
}

void write_bad_request(int connection) {
  (void)write_demo_response(connection, 400, "text/plain; charset=utf-8", "Bad request", false);
}

enum class Wait { Ready, Over };

// Waits for `fd` to become readable, at most until `deadline` (or for `interval` when given).
Wait wait_readable(int fd, int timeout_ms) {
  pollfd entry{fd, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, timeout_ms);
    if (ready > 0) return Wait::Ready;
    if (ready == 0 || errno != EINTR) return Wait::Over;
  }
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::expected<std::string, int> read_open_file(int fd, off_t size_hint) {
  std::string bytes;
  bytes.reserve(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 0);
  std::array<char, 65536> chunk;
  for (;;) {
    // Straight into the string while the file is as long as fstat said; a file that grew
    // meanwhile is read to its end through the chunk.
    const std::size_t room = bytes.capacity() - bytes.size();
    if (room > 0) {
      const std::size_t old = bytes.size();
      bytes.resize(bytes.capacity());
      const ssize_t got = ::read(fd, bytes.data() + old, room);
      if (got < 0) {
        bytes.resize(old);
        if (errno == EINTR) continue;
        return std::unexpected(errno);
      }
      bytes.resize(old + static_cast<std::size_t>(got));
      if (got == 0) return bytes;
      continue;
    }
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (got == 0) return bytes;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

// Lets the answer reach a client that sent more than its head (a request body): closing
// with unread bytes makes the kernel reset the connection, which can destroy the answer
// before the client has read it. Only what has already arrived is discarded; nothing waits.
void finish_connection(UniqueFd connection) {
  (void)::shutdown(connection.get(), SHUT_WR);
  std::array<char, 4096> sink;
  for (int rounds = 0; rounds < 256; ++rounds)
    if (::recv(connection.get(), sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
}

bool transient_accept_error(int error) {
  switch (error) {
    // Pending connection gone, a signal, or a network error the accept(2) page says to
    // treat like "try again": none of them is a fault of the listener.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

std::optional<unsigned> local_port(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
    return std::nullopt;
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<RequestHead> parse_http_head(int connection, Clock::time_point deadline) {
  set_time_limit(connection, SO_RCVTIMEO);
  set_time_limit(connection, SO_SNDTIMEO);
  HeadAssembler assembler;
  std::array<char, head_read_bytes> chunk;
  for (;;) {
    if (wait_readable(connection, milliseconds_until(deadline)) != Wait::Ready) return std::nullopt;
    const ssize_t got = ::recv(connection, chunk.data(), chunk.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    const auto state = assembler.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    if (state == HeadAssembler::State::Complete) break;
    if (state == HeadAssembler::State::TooLarge) {
      write_bad_request(connection);
      return std::nullopt;
    }
  }
  auto check = check_request_head(assembler.bytes());
  switch (check.verdict) {
    case HeadVerdict::Accepted: return std::move(check.head);
    case HeadVerdict::Malformed: write_bad_request(connection); return std::nullopt;
    case HeadVerdict::Dropped: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<RequestHead> parse_http_head(int connection) {
  return parse_http_head(connection, Clock::now() + head_time_limit);
}

std::expected<void, std::string> write_demo_response(int connection, std::uint16_t status,
                                                     std::string_view content_type, std::string_view body,
                                                     bool head_only) {
  std::string head;
  head.reserve(192 + content_type.size());
  head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason_phrase(status));
  head.append("\r\nContent-Type: ").append(content_type);
  head.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  head.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n");
  // Head and body leave in one call where the socket takes them; the head still goes first
  // and a failure stops everything after it.
  auto sent = send_all(connection, head, head_only ? std::string_view{} : body);
  if (!sent) return std::unexpected(os_error_text(sent.error()));
  return {};
}

void write_raw_response(int connection, std::string_view bytes) { (void)send_all(connection, bytes); }

bool write_file_response(int connection, const std::filesystem::path& file, bool head_only,
                         std::string_view read_failure_body) {
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // O_NONBLOCK: should the name turn into a FIFO after the check, opening must not hang.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::expected<std::string, int> bytes = std::unexpected(errno);
  if (fd) {
    if (::fstat(fd.get(), &info) != 0) {
      bytes = std::unexpected(errno);
    } else if (!S_ISREG(info.st_mode)) {
      return false;
    } else {
      bytes = read_open_file(fd.get(), info.st_size);
    }
  }
  if (!bytes) {
    (void)write_demo_response(connection, 500, "text/plain; charset=utf-8", read_failure_body, head_only);
    return true;
  }
  (void)write_demo_response(connection, 200, demo_content_type(file), *bytes, head_only);
  return true;
}

void serve_loop(UniqueFd listener, const std::atomic<bool>& stop, const RequestHandler& handler) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  const auto port = local_port(listener.get());
  if (!port) return;

  const int interval_ms = static_cast<int>(stop_check_interval.count());
  while (!stop.load(std::memory_order_acquire)) {
    // Sleeps in the kernel until a client arrives, but never longer than the interval, so
    // the stop flag is still seen promptly.
    (void)wait_readable(listener.get(), interval_ms);
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (transient_accept_error(errno)) continue;
      return;
    }
    const auto deadline = Clock::now() + head_time_limit;
    auto head = parse_http_head(connection.get(), deadline);
    if (!head) {
      finish_connection(std::move(connection));
      continue;
    }
    if (!host_is_own(*head, *port)) {
      (void)write_demo_response(connection.get(), 403, "text/plain; charset=utf-8", "Forbidden",
                                head->method == "HEAD");
    } else {
      try {
        handler(connection.get(), head->method, head->target);
      } catch (...) {
        // Out of memory for one answer, say: that connection is lost, the server is not.
        continue;
      }
    }
    finish_connection(std::move(connection));
  }
}

}  // namespace veskari
