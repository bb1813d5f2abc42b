#include "http/responder.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <iterator>
#include <optional>
#include <vector>

#include "http/peer_owner.hpp"

namespace veskari {
namespace {

using Clock = std::chrono::steady_clock;

bool transient_accept_error(int error) {
  switch (error) {
    // Pending connection gone, a signal, or a network error the accept(2) page says to
    // treat like "try again": none of them is a fault of the listener.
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

// Out of descriptors or memory: the listener is fine, this process is short of room.
bool resource_accept_error(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Connections accepted together before their owners are looked up in one round trip.
constexpr std::size_t owner_lookup_group = 16;

std::optional<unsigned> local_port(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET)
    return std::nullopt;
  return ntohs(address.sin_port);
}

// The address `listener` is bound to, when it is one address rather than every address.
std::optional<sockaddr_storage> bound_address(int listener) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if (address.ss_family == AF_INET &&
      reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr != htonl(INADDR_ANY))
    return address;
  if (address.ss_family == AF_INET6 &&
      !IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr))
    return address;
  return std::nullopt;
}

// sendfile has no MSG_NOSIGNAL: the serving thread keeps SIGPIPE blocked, and a SIGPIPE
// raised by a send to a closed connection is taken off the thread again at once.
class BlockedSigpipe {
 public:
  BlockedSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~BlockedSigpipe() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  BlockedSigpipe(const BlockedSigpipe&) = delete;
  BlockedSigpipe& operator=(const BlockedSigpipe&) = delete;

  void discard_pending() const {
    const timespec now{0, 0};
    while (::sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
};

// One connection: reading its head, then sending its answer.
struct Client {
  UniqueFd socket;
  HeadAssembler head;
  Answer answer;
  std::size_t bytes_sent = 0;  // of answer.bytes
  bool answering = false;
  bool foreign = false;        // held by another account
  bool copying = false;        // the file cannot be sent with sendfile: read and send instead
  bool closed = false;         // closed during this round of events; erased after it
  bool nothing_unread = false; // the head was all the client had sent, and it announced no body
  std::uint32_t watched = 0;   // the epoll events registered, 0 when not registered
  Clock::time_point deadline;  // the whole head, or the whole answer
  Clock::time_point stalled;   // answering: when the client has taken nothing for too long

  Clock::time_point due() const { return answering ? std::min(deadline, stalled) : deadline; }
};

class Loop {
 public:
  Loop(UniqueFd listener, unsigned port, const RequestHandler& handler, std::uint64_t bytes_per_second, UniqueFd epoll)
      : listener_(std::move(listener)),
        port_(port),
        handler_(handler),
        bytes_per_second_(std::max<std::uint64_t>(bytes_per_second, 1)),
        epoll_(std::move(epoll)) {}

  // False when the loop cannot go on (the listener failed, or epoll did).
  bool run_once() {
    if (listener_paused_ && live_ < max_connections && Clock::now() >= resume_listener_ && !set_listener(true))
      return false;
    std::array<epoll_event, 64> events;
    const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
    if (count < 0 && errno != EINTR) return false;
    for (int i = 0; i < count; ++i) {
      if (events[static_cast<std::size_t>(i)].data.ptr == nullptr) {
        if (!accept_all()) return false;
        continue;
      }
      auto* client = static_cast<Client*>(events[static_cast<std::size_t>(i)].data.ptr);
      if (!client->closed) progress(*client);
    }
    expire();
    std::erase_if(clients_, [](const Client& client) { return client.closed; });
    return true;
  }

  bool arm() {
    listener_address_ = bound_address(listener_.get());
    return add_listener();
  }

 private:
  bool add_listener() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event) == 0;
  }

  bool set_listener(bool on) {
    epoll_event event{};
    event.events = on ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
    event.data.ptr = nullptr;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &event) != 0) return false;
    listener_paused_ = !on;
    return true;
  }

  int wait_ms() const {
    auto wait = stop_check_interval;
    const auto now = Clock::now();
    for (const auto& client : clients_) {
      if (client.closed) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(client.due() - now);
      wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count());
  }

  // Takes every pending connection. False when the listener has failed for good.
  bool accept_all() {
    // Accepted in groups, so the owners of a group are looked up in one round trip.
    bool more = true;
    bool fine = true;
    int taken = 0;
    while (more && fine && taken < 64) {
      accepted_.clear();
      peers_.clear();
      while (more && accepted_.size() < owner_lookup_group && taken < 64) {
        // Grouped only while the queue holds several at once: a lone client is served at
        // once, not after a look at an empty queue.
        if (!grouping_ && !accepted_.empty()) break;
        if (live_ + accepted_.size() >= max_connections) {
          // Those accepted already are served first, and may take the room that is left.
          if (!accepted_.empty()) break;
          // Full: room is made only for a connection that is really waiting, so reaching
          // the bound never costs an idle client its connection by itself.
          if (!connection_pending()) {
            more = false;
            break;
          }
          if (!close_oldest_idle()) {
            fine = pause_listener(Clock::now());
            more = false;
            break;
          }
        }
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        UniqueFd socket(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length,
                                  SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) {
          // None waiting now. Once these are served, the queue is tried again before epoll
          // is: a client that has its answer often connects again meanwhile.
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            more = !accepted_.empty();
            break;
          }
          if (transient_accept_error(errno)) continue;
          // Short of descriptors: give up an idle connection, or let the queue wait a round.
          if (resource_accept_error(errno)) {
            if (close_oldest_idle()) continue;
            fine = pause_listener(Clock::now() + stop_check_interval);
          } else {
            fine = false;
          }
          more = false;
          break;
        }
        ++taken;
        accepted_.push_back(std::move(socket));
        peers_.push_back(peer);
      }
      // A group of one says the queue held one: the next are served one by one, and every
      // eighth of them looks again whether more are waiting together.
      if (grouping_ && accepted_.size() == 1) {
        grouping_ = false;
      } else if (!grouping_ && !accepted_.empty() && ++since_grouping_ >= 8) {
        grouping_ = true;
        since_grouping_ = 0;
      }
      take_accepted();
    }
    return fine;
  }

  // Looks up who holds each connection just accepted and starts serving those it may.
  void take_accepted() {
    if (accepted_.empty()) return;
    // Once per connection: its owner cannot change while it is open. A peer nobody can
    // name (gone before it was accepted, or hidden from the lookup) is closed unanswered.
    std::vector<std::expected<uid_t, std::string>> owners;
    if (listener_address_) {
      owners = owners_.owners_of(*listener_address_, peers_);
    } else {
      for (const auto& socket : accepted_) owners.push_back(owners_.owner_of(socket.get()));
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < accepted_.size(); ++i) {
      if (!owners[i]) continue;
      Client& client = clients_.emplace_back();
      client.socket = std::move(accepted_[i]);
      client.foreign = *owners[i] != own_uid_;
      client.deadline = now + head_time_limit;
      ++live_;
    }
    // The request usually arrives with the connection: read it before asking epoll.
    auto first = std::prev(clients_.end(), static_cast<std::ptrdiff_t>(std::count_if(
                                               owners.begin(), owners.end(), [](const auto& owner) { return owner.has_value(); })));
    for (auto client = first; client != clients_.end(); ++client) progress(*client);
    accepted_.clear();
    peers_.clear();
  }

  bool connection_pending() const {
    pollfd pending{.fd = listener_.get(), .events = POLLIN, .revents = 0};
    return ::poll(&pending, 1, 0) > 0 && (pending.revents & POLLIN) != 0;
  }

  // Leaves pending connections in the listen queue until a connection has closed and
  // `until` has passed.
  bool pause_listener(Clock::time_point until) {
    resume_listener_ = until;
    return set_listener(false);
  }

  bool close_oldest_idle() {
    for (auto& client : clients_) {
      if (!client.closed && !client.answering) {
        close(client);
        return true;
      }
    }
    return false;
  }

  void close(Client& client) {
    // Lets the answer reach a client that sent more than its head (a request body):
    // closing with unread bytes makes the kernel reset the connection, which can destroy
    // the answer before the client has read it. Only what has already arrived is read, and
    // nothing when the head emptied the socket and announced no body: a client then has no
    // more to send, and the read would cost every answer a system call.
    std::array<char, 4096> sink;
    for (int rounds = 0; rounds < 256 && !client.nothing_unread; ++rounds)
      if (::recv(client.socket.get(), sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
    client.socket.reset();  // also leaves the epoll set
    client.answer = Answer{};
    client.closed = true;
    --live_;
  }

  void watch(Client& client, std::uint32_t events) {
    if (client.watched == events) return;
    epoll_event event{};
    event.events = events;
    event.data.ptr = &client;
    const int op = client.watched == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (::epoll_ctl(epoll_.get(), op, client.socket.get(), &event) != 0) {
      close(client);
      return;
    }
    client.watched = events;
  }

  void progress(Client& client) {
    if (client.answering)
      send_some(client);
    else
      read_head(client);
  }

  void read_head(Client& client) {
    std::array<char, head_read_bytes> chunk;
    bool socket_emptied = false;  // the last read took less than it asked for
    for (;;) {
      const ssize_t got = ::recv(client.socket.get(), chunk.data(), chunk.size(), 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return watch(client, EPOLLIN);
      // Closed or failed before the end of the head: no answer.
      if (got <= 0) return close(client);
      socket_emptied = static_cast<std::size_t>(got) < chunk.size();
      const auto state = client.head.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
      if (state == HeadAssembler::State::TooLarge)
        return answer(client, client.foreign ? foreign_refusal(false) : bad_request());
      if (state == HeadAssembler::State::Complete) break;
    }
    auto check = check_request_head(client.head.bytes());
    const std::string_view received = client.head.bytes();
    client.nothing_unread = socket_emptied && check.verdict == HeadVerdict::Accepted && !check.head.announces_body &&
                            received.find("\r\n\r\n") + 4 == received.size();
    client.head = HeadAssembler{};
    // Answered once the head is in, so the client is reading when the refusal comes and
    // the close leaves no unread request behind to reset the connection.
    if (client.foreign && check.verdict != HeadVerdict::Dropped)
      return answer(client, foreign_refusal(check.verdict == HeadVerdict::Accepted && check.head.method == "HEAD"));
    switch (check.verdict) {
      case HeadVerdict::Dropped: return close(client);
      case HeadVerdict::Malformed: return answer(client, bad_request());
      case HeadVerdict::Accepted: break;
    }
    const RequestHead& request = check.head;
    if (!host_is_own(request, port_))
      return answer(client, fixed_answer(403, "text/plain; charset=utf-8", "Forbidden", request.method == "HEAD"));
    try {
      return answer(client, handler_(request));
    } catch (...) {
      // Out of memory for one answer, say: that connection is lost, the server is not.
      return close(client);
    }
  }

  static Answer bad_request() { return fixed_answer(400, "text/plain; charset=utf-8", "Bad request", false); }
  static Answer foreign_refusal(bool head_only) {
    return fixed_answer(403, "text/plain; charset=utf-8", foreign_peer_text, head_only);
  }

  void answer(Client& client, Answer answer) {
    const auto now = Clock::now();
    const std::uint64_t bytes = answer.bytes.size() + answer.length;
    const auto budget = std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(bytes_per_second_));
    client.deadline = now + head_time_limit + std::chrono::duration_cast<Clock::duration>(budget);
    client.stalled = now + head_time_limit;
    client.answer = std::move(answer);
    client.answering = true;
    send_some(client);
  }

  // Sends what the socket takes now; waits for room when it is full, closes when done.
  void send_some(Client& client) {
    Answer& answer = client.answer;
    const int socket = client.socket.get();
    // A share per turn, so one fast reader of a large file does not keep the others waiting.
    std::uint64_t turn = 4 << 20;
    bool moved = false;
    for (;;) {
      while (client.bytes_sent < answer.bytes.size()) {
        const int more = answer.length > 0 ? MSG_MORE : 0;
        const ssize_t sent = ::send(socket, answer.bytes.data() + client.bytes_sent,
                                    answer.bytes.size() - client.bytes_sent, MSG_NOSIGNAL | more);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_room(client, moved);
        if (sent < 0) return close(client);
        client.bytes_sent += static_cast<std::size_t>(sent);
        moved = true;
      }
      if (answer.length == 0) return close(client);
      if (turn == 0) return wait_for_room(client, moved);
      if (!client.copying) {
        auto offset = static_cast<off_t>(answer.offset);
        const auto piece = static_cast<std::size_t>(std::min(answer.length, turn));
        const ssize_t sent = ::sendfile(socket, answer.file->get(), &offset, piece);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_room(client, moved);
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS)) {
          client.copying = true;
          continue;
        }
        if (sent < 0 && errno == EPIPE) sigpipe_.discard_pending();
        // Shorter than the head promised: the file shrank, and the only honest end is to close.
        if (sent <= 0) return close(client);
        answer.offset += static_cast<std::uint64_t>(sent);
        answer.length -= static_cast<std::uint64_t>(sent);
        turn -= std::min(turn, static_cast<std::uint64_t>(sent));
        moved = true;
        continue;
      }
      // The file cannot be spliced (some special file systems): the next piece through memory.
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(answer.length, 65536));
      ssize_t got = 0;
      answer.bytes.resize_and_overwrite(piece, [&](char* data, std::size_t) {
        do got = ::pread(answer.file->get(), data, piece, static_cast<off_t>(answer.offset));
        while (got < 0 && errno == EINTR);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
      });
      if (got <= 0) return close(client);
      client.bytes_sent = 0;
      answer.offset += static_cast<std::uint64_t>(got);
      answer.length -= static_cast<std::uint64_t>(got);
      turn -= std::min(turn, static_cast<std::uint64_t>(got));
    }
  }

  void wait_for_room(Client& client, bool moved) {
    if (moved) client.stalled = Clock::now() + head_time_limit;
    // The head and the bytes held with it are no longer needed once they have left.
    if (client.bytes_sent == client.answer.bytes.size() && client.answer.bytes.capacity() > 0) {
      std::string().swap(client.answer.bytes);
      client.bytes_sent = 0;
    }
    watch(client, EPOLLOUT);
  }

  void expire() {
    const auto now = Clock::now();
    for (auto& client : clients_) {
      if (client.closed || client.due() > now) continue;
      if (client.answering) {
        // Cut off: reset rather than close, or the kernel would keep the unsent part of the
        // answer for a client that takes nothing, for minutes after the server let go.
        const linger abort{1, 0};
        ::setsockopt(client.socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
      close(client);
    }
  }

  UniqueFd listener_;
  unsigned port_;
  const RequestHandler& handler_;
  std::uint64_t bytes_per_second_;
  UniqueFd epoll_;
  std::list<Client> clients_;  // oldest first; a list, so epoll can point at its entries
  std::size_t live_ = 0;
  bool listener_paused_ = false;
  Clock::time_point resume_listener_;
  BlockedSigpipe sigpipe_;
  PeerOwnerLookup owners_;
  uid_t own_uid_ = ::geteuid();
  // The listener's address when it is bound to one, and so every connection's own address.
  std::optional<sockaddr_storage> listener_address_;
  // Connections accepted and not yet looked up, with their peers' addresses.
  std::vector<UniqueFd> accepted_;
  std::vector<sockaddr_storage> peers_;
  bool grouping_ = true;          // connections are accepted in groups
  unsigned since_grouping_ = 0;   // accepted one by one since grouping stopped
};

}  // namespace

bool is_regular_file_at(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void serve_loop(UniqueFd listener, const std::atomic<bool>& stop, const RequestHandler& handler,
                std::uint64_t bytes_per_second) {
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) return;
  const auto port = local_port(listener.get());
  if (!port) return;
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll) return;
  Loop loop(std::move(listener), *port, handler, bytes_per_second, std::move(epoll));
  if (!loop.arm()) return;
  while (!stop.load(std::memory_order_acquire))
    if (!loop.run_once()) return;
}

}  // namespace veskari
