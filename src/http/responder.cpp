#include "http/responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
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

// Sends every byte of `first` then `second`, in as few calls as the socket allows, giving
// up when the client takes nothing for head_time_limit. MSG_NOSIGNAL: a client that went
// away must not take the process down with SIGPIPE.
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
    // Non-blocking, and poll when the socket is full: a small answer then costs one call,
    // where a blocking send with a time-out would need that time-out set first.
    const ssize_t sent = ::sendmsg(connection, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
      pollfd entry{connection, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(head_time_limit.count()));
      if (ready == 0) return std::unexpected(EAGAIN);  // what a send time-out reports
      if (ready < 0 && errno != EINTR) return std::unexpected(errno);
      continue;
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

void write_bad_request(int connection) {
  (void)write_demo_response(connection, 400, "text/plain; charset=utf-8", "Bad request", false);
}

enum class Wait { Ready, Over };

// Waits at most `timeout_ms` for `fd` to become readable (or, for a listener, to have a
// connection pending).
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

// Reads a whole file into `bytes`, replacing what it held but keeping its capacity.
std::expected<void, int> read_open_file(int fd, std::size_t size_hint, std::string& bytes) {
  bytes.clear();
  // One byte more than fstat said, so a file that grew meanwhile is noticed and read on.
  std::size_t want = size_hint + 1;
  for (;;) {
    int error = 0;
    const std::size_t old = bytes.size();
    bytes.resize_and_overwrite(old + want, [&](char* data, std::size_t) {
      const ssize_t got = ::read(fd, data + old, want);
      if (got < 0) {
        error = errno;
        return old;
      }
      return old + static_cast<std::size_t>(got);
    });
    if (error == EINTR) continue;
    if (error != 0) return std::unexpected(error);
    // A regular file reads short only at its end.
    if (bytes.size() - old < want) return {};
    want = std::max<std::size_t>(want, 65536);
  }
}

// Lets the answer reach a client that sent more than its head (a request body): closing
// with unread bytes makes the kernel reset the connection, which can destroy the answer
// before the client has read it. Only what has already arrived is discarded; nothing waits.
void finish_connection(UniqueFd connection) {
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
  // Neither reads nor writes block: each waits in poll for its time, so no socket time-outs
  // are set.
  HeadAssembler assembler;
  std::array<char, head_read_bytes> chunk;
  for (;;) {
    if (Clock::now() >= deadline) return std::nullopt;
    // What has already arrived is taken at once; only an empty socket is waited for.
    const ssize_t got = ::recv(connection, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_readable(connection, milliseconds_until(deadline)) != Wait::Ready) return std::nullopt;
      continue;
    }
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

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// Answers with the file at `file`; `known` is its lstat when the resolver had one (st_mode
// 0 otherwise). False, with nothing written, when it is not a regular file.
bool answer_file(int connection, const std::filesystem::path& file, const struct stat& known, bool head_only,
                 std::string_view read_failure_body) {
  // One buffer per serving thread: a server answers one request at a time, and a page's
  // files then cost no allocation each. Only a very large file's buffer is given back.
  thread_local std::string bytes;
  constexpr std::size_t kept_capacity = 8 << 20;

  const bool checked = known.st_mode != 0;
  if (checked && !S_ISREG(known.st_mode)) return false;
  // O_NONBLOCK: opening a FIFO must not hang. Opening first saves a stat in the common case;
  // only when it fails does the kind of file decide between "not found" and "unreadable".
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  std::expected<void, int> read = {};
  struct stat info = known;
  if (!fd) {
    if (!is_regular_file_at(file)) return false;
    read = std::unexpected(errno);
  } else if (!checked && ::fstat(fd.get(), &info) != 0) {
    read = std::unexpected(errno);
  } else if (!S_ISREG(info.st_mode)) {
    return false;
  } else {
    read = read_open_file(fd.get(), static_cast<std::size_t>(info.st_size), bytes);
    // Longer than the resolver saw: make sure the name still leads to a regular file, since a
    // device or pipe could have taken its place and would never end.
    if (read && checked && bytes.size() > static_cast<std::size_t>(info.st_size) &&
        (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)))
      read = std::unexpected(EINVAL);
  }
  fd.reset();
  if (read)
    (void)write_demo_response(connection, 200, demo_content_type(file), bytes, head_only);
  else
    (void)write_demo_response(connection, 500, "text/plain; charset=utf-8", read_failure_body, head_only);
  if (bytes.capacity() > kept_capacity) std::string().swap(bytes);
  return true;
}

}  // namespace

bool write_file_response(int connection, const std::filesystem::path& file, bool head_only,
                         std::string_view read_failure_body) {
  return answer_file(connection, file, {}, head_only, read_failure_body);
}

bool write_served_file(int connection, const std::filesystem::path& root, std::string_view target, bool head_only,
                       std::string_view read_failure_body) {
  struct stat found{};
  const auto file = resolve_demo_file(root, target, found);
  return file && answer_file(connection, *file, found, head_only, read_failure_body);
}

void serve_loop(UniqueFd listener, const std::atomic<bool>& stop, const RequestHandler& handler) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  const auto port = local_port(listener.get());
  if (!port) return;

  const int interval_ms = static_cast<int>(stop_check_interval.count());
  // While clients queue up, accept straight away; once the queue has run dry, wait in poll
  // before the next accept rather than after a failed one. Either way one call per client.
  bool queue_empty = true;
  while (!stop.load(std::memory_order_acquire)) {
    if (queue_empty && wait_readable(listener.get(), interval_ms) != Wait::Ready) continue;
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    queue_empty = !connection;
    if (!connection) {
      if (!transient_accept_error(errno)) return;
      continue;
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
