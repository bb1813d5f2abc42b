#pragma once
// Which local account holds the other end of a TCP connection accepted on loopback. TCP
// carries no credentials of its peer, so the kernel's socket table is asked instead: the
// sock_diag netlink interface, looking the peer's socket up by the connection's exact
// address pair, or the tables in /proc/net/tcp and /proc/net/tcp6 on a kernel without that
// interface. Reading those tables takes time in proportion to every TCP socket of the
// computer (a hundred milliseconds and more with many TIME_WAIT entries), so a lookup never
// reads them while sock_diag is there: a peer sock_diag cannot find has no owner.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/fd.hpp"

namespace veskari {

// Where a lookup asks. Automatic is sock_diag when this kernel answers it, /proc/net only
// when it does not (decided once, when the lookup is made); the others ask one source alone.
enum class OwnerSource { Automatic, SockDiag, ProcNet };

// One serving thread's lookups, with the netlink socket they share. Not for use by two
// threads at once.
class PeerOwnerLookup {
 public:
  // Opens the netlink socket unless `source` is ProcNet, and checks that the kernel answers
  // TCP lookups on it. Without that, Automatic lookups read /proc/net alone and SockDiag
  // lookups fail.
  explicit PeerOwnerLookup(OwnerSource source = OwnerSource::Automatic);

  // The uid that owns the socket at the other end of `connection`, an accepted or connected
  // TCP socket whose peer is on this computer. Fails with the reason when that socket is
  // not in the table, when no process holds it any more (a closed end has no owner), or
  // when the table cannot be read. Never blocks: through sock_diag it is one request for one
  // socket, answered while it is sent, and a few microseconds.
  std::expected<uid_t, std::string> owner_of(int connection);
  // The same for a connection whose two addresses the caller has at hand (the peer's from
  // accept, its own from a listener bound to one address), sparing two system calls.
  std::expected<uid_t, std::string> owner_of(const sockaddr_storage& local, const sockaddr_storage& peer);
  // The owners of several connections that share their own address `local`, in the order
  // of `peers`, each as owner_of would name it. Through sock_diag the requests leave in one
  // message and the answers are read together: two system calls for all of them.
  std::vector<std::expected<uid_t, std::string>> owners_of(const sockaddr_storage& local,
                                                           std::span<const sockaddr_storage> peers);

  // The source lookups actually ask: SockDiag or ProcNet, never Automatic.
  OwnerSource source() const { return source_; }

 private:
  OwnerSource source_;
  UniqueFd netlink_;
  std::uint32_t sequence_ = 0;
};

}  // namespace veskari
