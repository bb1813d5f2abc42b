#pragma once
// Connections from another account, for the tests of the owner check: listeners on the
// IPv4 and IPv6 loopback addresses, a forked child that switches to "nobody" and holds a
// connection open, and a real client program run as "nobody" through setpriv. Switching
// accounts needs root (or CAP_SETUID and CAP_SETGID); where it fails, the callers skip.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/process.hpp"

namespace veskari::testing {

// "nobody" on Debian.
inline constexpr uid_t foreign_uid = 65534;

enum class Loopback { V4, V6 };

struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

inline LoopbackAddress loopback_address(Loopback family, unsigned port) {
  LoopbackAddress address;
  if (family == Loopback::V4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in.sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.storage, &in, sizeof in);
    address.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&address.storage, &in6, sizeof in6);
    address.length = sizeof in6;
  }
  return address;
}

struct TestListener {
  UniqueFd socket;
  unsigned port = 0;
};

// A listener on 127.0.0.1 or ::1 with a port the system picks.
inline std::expected<TestListener, std::string> listen_on_loopback(Loopback family) {
  const int domain = family == Loopback::V4 ? AF_INET : AF_INET6;
  UniqueFd socket(::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto address = loopback_address(family, 0);
  if (!socket || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0 ||
      ::listen(socket.get(), 16) != 0)
    return std::unexpected(std::string(family == Loopback::V4 ? "127.0.0.1" : "::1") +
                           " cannot be listened on here: " + os_error_text(errno));
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
    return std::unexpected("getsockname: " + os_error_text(errno));
  const std::uint16_t port = family == Loopback::V4 ? reinterpret_cast<const sockaddr_in&>(bound).sin_port
                                                    : reinterpret_cast<const sockaddr_in6&>(bound).sin6_port;
  return TestListener{std::move(socket), ntohs(port)};
}

inline UniqueFd connect_to_loopback(Loopback family, unsigned port) {
  UniqueFd socket(::socket(family == Loopback::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto address = loopback_address(family, port);
  if (!socket || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
    return UniqueFd();
  return socket;
}

// A connection to the loopback port from a socket bound to the loopback device
// (SO_BINDTODEVICE, open to any account since Linux 5.7). sock_diag's lookup by address
// passes no device and so does not find such a socket, while /proc/net lists it: a peer
// the kernel's lookup cannot find, made at will. Empty, with errno set, when refused.
inline UniqueFd connect_on_loopback_device(Loopback family, unsigned port) {
  UniqueFd socket(::socket(family == Loopback::V4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  constexpr std::string_view device = "lo";
  const auto address = loopback_address(family, port);
  if (!socket || ::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTODEVICE, device.data(),
                              static_cast<socklen_t>(device.size())) != 0 ||
      ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
    return UniqueFd();
  return socket;
}

// Closes `connection` with a reset instead of a FIN (SO_LINGER with no time): its socket
// is gone at once, without a TIME_WAIT entry. False when the option was refused.
inline bool reset(UniqueFd connection) {
  const linger abort{.l_onoff = 1, .l_linger = 0};
  return connection && ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
}

// A forked child that becomes nobody, connects to the loopback port and keeps the
// connection open (or closes it at once, when asked) until this object is destroyed.
class ForeignClient {
 public:
  ForeignClient(Loopback family, unsigned port, bool close_at_once) {
    int report[2];
    int release[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    report_.reset(report[0]);
    UniqueFd report_write(report[1]);
    if (::pipe2(release, O_CLOEXEC) != 0) return;
    release_.reset(release[1]);
    UniqueFd release_read(release[0]);
    const auto address = loopback_address(family, port);
    const int domain = family == Loopback::V4 ? AF_INET : AF_INET6;
    pid_ = ::fork();
    if (pid_ != 0) return;
    // The child: system calls only, the test process may have other threads.
    ::close(release_.get());
    char state = 'c';
    const gid_t gid = foreign_uid;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
        ::setresuid(foreign_uid, foreign_uid, foreign_uid) != 0)
      state = 'u';
    int socket = -1;
    if (state == 'c') {
      // Made after the switch: a socket belongs to the account that creates it.
      socket = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        state = 'n';
    }
    if (state == 'c' && close_at_once) ::close(socket);
    (void)!::write(report_write.get(), &state, 1);
    char byte = 0;
    (void)!::read(release_read.get(), &byte, 1);  // end of file once the test lets go
    ::_exit(0);
  }
  ~ForeignClient() {
    release_.reset();
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  // Empty once the child is connected; otherwise why not, for the test to skip on.
  std::expected<void, std::string> started() {
    if (pid_ < 0) return std::unexpected("fork: " + os_error_text(errno));
    pollfd waiting{report_.get(), POLLIN, 0};
    char state = 0;
    if (::poll(&waiting, 1, 10'000) != 1 || ::read(report_.get(), &state, 1) != 1)
      return std::unexpected(std::string("the child did not report"));
    if (state == 'u') return std::unexpected(std::string("this process cannot switch to uid 65534 (not root)"));
    if (state == 'n') return std::unexpected(std::string("the child as nobody could not connect"));
    return {};
  }

 private:
  UniqueFd report_;
  UniqueFd release_;
  pid_t pid_ = -1;
};

// A small real HTTP client: sends its second argument as the request to 127.0.0.1 on the
// port in its first, and writes every byte that comes back until the server closes.
inline constexpr std::string_view raw_client_script = R"(
import socket, sys
connection = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
connection.sendall(sys.argv[2].encode("latin-1"))
answer = b""
while True:
    chunk = connection.recv(65536)
    if not chunk:
        break
    answer += chunk
sys.stdout.buffer.write(answer)
)";

// Every byte the server on `port` sent back to a separate client process for `request`;
// that process runs as nobody when `foreign`. Fails with the client's error output.
inline std::expected<std::string, std::string> exchange_from_process(unsigned port, std::string_view request,
                                                                     bool foreign) {
  ProcessSpec spec;
  spec.working_dir = "/";  // a folder nobody may enter
  if (foreign) {
    spec.program = "/usr/bin/setpriv";
    spec.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3"};
  } else {
    spec.program = "/usr/bin/python3";
  }
  for (std::string arg : {std::string("-c"), std::string(raw_client_script), std::to_string(port), std::string(request)})
    spec.args.push_back(std::move(arg));
  auto output = run_process(spec);
  if (!output) return std::unexpected("could not run the client: " + os_error_text(output.error().error_number));
  if (!output->exited_zero()) return std::unexpected("the client failed: " + output->err);
  return output->out;
}

// Empty when a client program can run as nobody here; otherwise why not.
inline std::expected<void, std::string> foreign_client_available() {
  ProcessSpec spec{.program = "/usr/bin/setpriv",
                   .args = {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
                            "import os; print(os.geteuid())"},
                   .working_dir = "/",
                   .input = {}};
  auto output = run_process(spec);
  if (!output) return std::unexpected("setpriv or python3 cannot be started: " + os_error_text(output.error().error_number));
  if (!output->exited_zero() || output->out != "65534\n")
    return std::unexpected("cannot run a client as uid 65534 here (needs root): " + output->err);
  return {};
}

}  // namespace veskari::testing
