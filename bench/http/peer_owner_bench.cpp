// What the owner check costs each connection the loopback servers accept: the time of one
// PeerOwnerLookup::owner_of, given both addresses as the serving loop does, through
// sock_diag and through /proc/net, on a connection over IPv4 loopback, with the machine's
// socket table as it is (a load generator run just before leaves thousands of TIME_WAIT
// entries, which /proc/net lists and sock_diag skips); and the time of the lookup the
// serving loop makes for a peer that reset its connection before it was accepted, which
// finds nobody (the path that used to fall back to reading /proc/net whole).
// Usage: veskari_peer_owner_bench [LOOKUPS]   (default 20000; no disk needed)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/fd.hpp"
#include "http/peer_owner.hpp"

namespace {

using veskari::OwnerSource;
using veskari::PeerOwnerLookup;
using veskari::UniqueFd;

struct Pair {
  UniqueFd listener, client, accepted;
};

bool connect_pair(Pair& pair) {
  pair.listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!pair.listener || ::bind(pair.listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(pair.listener.get(), 1) != 0 ||
      ::getsockname(pair.listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  pair.client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!pair.client || ::connect(pair.client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return false;
  pair.accepted.reset(::accept4(pair.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(pair.accepted);
}

double thread_cpu_microseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::size_t table_lines(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(file)) != EOF;) lines += c == '\n';
  std::fclose(file);
  return lines > 0 ? lines - 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const long lookups = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
  Pair pair;
  if (lookups <= 0 || !connect_pair(pair)) {
    std::fprintf(stderr, "usage: %s [LOOKUPS]; could not make a loopback connection\n", argv[0]);
    return 2;
  }
  // As the serving loop has them: the peer's address from accept, its own from the listener.
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_length = sizeof local;
  socklen_t peer_length = sizeof peer;
  if (::getsockname(pair.accepted.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
      ::getpeername(pair.accepted.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
    return 2;
  std::printf("sockets in /proc/net/tcp: %zu\n", table_lines("/proc/net/tcp"));
  for (const auto& [source, name] : {std::pair{OwnerSource::SockDiag, "sock_diag"}, std::pair{OwnerSource::ProcNet, "/proc/net"}}) {
    PeerOwnerLookup lookup(source);
    // /proc/net is read whole each time: fewer rounds keep its run short.
    const long rounds = source == OwnerSource::ProcNet ? std::max(1L, lookups / 20) : lookups;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_microseconds();
    for (long i = 0; i < rounds; ++i) {
      const auto owner = lookup.owner_of(local, peer);
      if (!owner || *owner != ::geteuid()) {
        std::fprintf(stderr, "%s: %s\n", name, owner ? "another owner" : owner.error().c_str());
        return 1;
      }
    }
    const double cpu = thread_cpu_microseconds() - cpu_start;
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    // On a busy machine the time taken overstates the cost; the processor time is what the
    // serving thread really spends.
    std::printf("%-10s %9.2f µs per lookup taken, %9.2f µs of processor time (%ld lookups)\n", name,
                spent.count() / static_cast<double>(rounds), cpu / static_cast<double>(rounds), rounds);
  }
  // A connection reset before it was accepted: as the serving loop meets it.
  UniqueFd gone(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage listening{};
  socklen_t listening_length = sizeof listening;
  const linger abort{.l_onoff = 1, .l_linger = 0};
  if (!gone || ::getsockname(pair.listener.get(), reinterpret_cast<sockaddr*>(&listening), &listening_length) != 0 ||
      ::connect(gone.get(), reinterpret_cast<const sockaddr*>(&listening), listening_length) != 0 ||
      ::setsockopt(gone.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort) != 0)
    return 2;
  gone.reset();
  sockaddr_storage gone_peer{};
  socklen_t gone_length = sizeof gone_peer;
  UniqueFd reset_end(::accept4(pair.listener.get(), reinterpret_cast<sockaddr*>(&gone_peer), &gone_length, SOCK_CLOEXEC));
  if (!reset_end) return 2;
  PeerOwnerLookup automatic;
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = thread_cpu_microseconds();
  for (long i = 0; i < lookups; ++i) {
    if (automatic.owner_of(local, gone_peer)) {
      std::fprintf(stderr, "reset peer: an owner was named\n");
      return 1;
    }
  }
  const double cpu = thread_cpu_microseconds() - cpu_start;
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  std::printf("%-10s %9.2f µs per lookup taken, %9.2f µs of processor time (%ld lookups of a reset peer)\n",
              "unfound", spent.count() / static_cast<double>(lookups), cpu / static_cast<double>(lookups), lookups);
  return 0;
}
