#pragma once
// Which local account holds the other end of a TCP connection accepted on loopback. TCP
// carries no credentials of its peer, so the kernel's socket table is asked instead: the
// sock_diag netlink interface, looking the peer's socket up by the connection's exact
// address pair, or the tables in /proc/net/tcp and /proc/net/tcp6 where that interface
// cannot answer.
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

#include "core/fd.hpp"

namespace veskari {

// Where a lookup asks. Automatic is sock_diag, then /proc/net when sock_diag could not
// find the socket or is missing; the others ask one source alone.
enum class OwnerSource { Automatic, SockDiag, ProcNet };

// One serving thread's lookups, with the netlink socket they share. Not for use by two
// threads at once.
class PeerOwnerLookup {
 public:
  // Opens the netlink socket unless `source` is ProcNet. Without one, Automatic lookups
  // read /proc/net alone and SockDiag lookups fail.
  explicit PeerOwnerLookup(OwnerSource source = OwnerSource::Automatic);

  // The uid that owns the socket at the other end of `connection`, an accepted or connected
  // TCP socket whose peer is on this computer. Fails with the reason when that socket is
  // not in the table, when no process holds it any more (a closed end has no owner), or
  // when the table cannot be read; never blocks.
  std::expected<uid_t, std::string> owner_of(int connection);
  // The same for a connection whose two addresses the caller has at hand (the peer's from
  // accept, its own from a listener bound to one address), sparing two system calls.
  std::expected<uid_t, std::string> owner_of(const sockaddr_storage& local, const sockaddr_storage& peer);

 private:
  OwnerSource source_;
  UniqueFd netlink_;
  std::uint32_t sequence_ = 0;
};

}  // namespace veskari
