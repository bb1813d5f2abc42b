// Looking up the account behind the other end of a loopback connection, over real sockets:
// the test's own connections, and connections made by a child process that switched to
// the account "nobody" (uid 65534), on IPv4 and IPv6 loopback, through each source; and
// peers sock_diag cannot find, which Automatic must not go looking for in /proc/net.
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "http/peer_owner.hpp"
#include "http/peer_test_support.hpp"

namespace veskari {
namespace {

using testing::foreign_uid;
using testing::Loopback;

// Who makes the connection the server side looks up.
enum class Client {
  Own,            // this process
  Foreign,        // a child running as nobody
  OwnClosed,      // this process, which closes its end before the lookup
  ForeignClosed,  // a child running as nobody, which closes its end before the lookup
  OwnReset,       // this process, which resets the connection before it is accepted
  OwnOnDevice,    // this process, its socket bound to the loopback device: sock_diag's
                  // lookup by address does not see it, /proc/net lists it
};

struct LookupCase {
  std::string name;
  OwnerSource source;
  Loopback family;
  Client client;
  friend void PrintTo(const LookupCase& row, std::ostream* out) { *out << row.name; }
};

// The socket's end in the server's listen queue, accepted.
UniqueFd accept_one(int listener) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 10'000) != 1) return UniqueFd();
  return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Waits until the peer's end has gone (its FIN arrived): the lookup then sees a closed end.
bool peer_closed(int connection) {
  pollfd waiting{connection, POLLIN | POLLRDHUP, 0};
  char byte = 0;
  return ::poll(&waiting, 1, 10'000) == 1 && ::recv(connection, &byte, 1, MSG_DONTWAIT) == 0;
}

// Whether the lookup is expected to name the account that made the connection.
bool finds_the_owner(const LookupCase& row) {
  switch (row.client) {
    case Client::Own:
    case Client::Foreign:
      return true;
    case Client::OwnOnDevice:
      return row.source == OwnerSource::ProcNet;
    default:
      return false;
  }
}

// Waits until the connection has been reset by its peer.
bool reset_by_peer(int connection) {
  pollfd waiting{connection, POLLIN, 0};
  return ::poll(&waiting, 1, 10'000) == 1 && (waiting.revents & (POLLERR | POLLHUP)) != 0;
}

class PeerOwnerLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PeerOwnerLookupTest, NamesTheAccountOfThePeerOrFails) {
  const LookupCase& test = GetParam();
  auto listener = testing::listen_on_loopback(test.family);
  if (!listener) GTEST_SKIP() << listener.error();
  const bool foreign = test.client == Client::Foreign || test.client == Client::ForeignClosed;
  const bool closes = test.client == Client::OwnClosed || test.client == Client::ForeignClosed;

  UniqueFd own_client;
  std::optional<testing::ForeignClient> child;
  if (foreign) {
    child.emplace(test.family, listener->port, closes);
    if (auto started = child->started(); !started) GTEST_SKIP() << started.error();
  } else if (test.client == Client::OwnOnDevice) {
    own_client = testing::connect_on_loopback_device(test.family, listener->port);
    if (!own_client) GTEST_SKIP() << "cannot bind a socket to the loopback device here: " << os_error_text(errno);
  } else {
    own_client = testing::connect_to_loopback(test.family, listener->port);
    ASSERT_TRUE(own_client);
  }
  const bool resets = test.client == Client::OwnReset;
  if (resets) {
    ASSERT_TRUE(testing::reset(std::move(own_client)));
  }
  // The peer's address as accept gives it, also for a connection reset meanwhile.
  sockaddr_storage peer{};
  socklen_t peer_length = sizeof peer;
  pollfd waiting{listener->socket.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10'000), 1);
  UniqueFd accepted(::accept4(listener->socket.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted);
  if (closes) {
    own_client.reset();
    ASSERT_TRUE(peer_closed(accepted.get()));
  }
  if (resets) {
    ASSERT_TRUE(reset_by_peer(accepted.get()));
  }
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  ASSERT_EQ(::getsockname(accepted.get(), reinterpret_cast<sockaddr*>(&local), &local_length), 0);

  PeerOwnerLookup lookup(test.source);
  const auto owner = lookup.owner_of(local, peer);
  if (!finds_the_owner(test)) {
    // Nobody holds that end any more (the table says uid 0 for a closed one, which must
    // not count), or it is not where the lookup may look.
    EXPECT_FALSE(owner) << "owner " << *owner;
    return;
  }
  ASSERT_TRUE(owner) << owner.error();
  EXPECT_EQ(*owner, foreign ? foreign_uid : ::geteuid());
}

std::vector<LookupCase> lookup_cases() {
  std::vector<LookupCase> cases;
  const std::pair<OwnerSource, std::string> sources[] = {
      {OwnerSource::Automatic, "Automatic"}, {OwnerSource::SockDiag, "SockDiag"}, {OwnerSource::ProcNet, "ProcNet"}};
  const std::pair<Loopback, std::string> families[] = {{Loopback::V4, "V4"}, {Loopback::V6, "V6"}};
  const std::pair<Client, std::string> clients[] = {{Client::Own, "Own"},
                                                    {Client::Foreign, "Foreign"},
                                                    {Client::OwnClosed, "OwnClosed"},
                                                    {Client::ForeignClosed, "ForeignClosed"},
                                                    {Client::OwnReset, "OwnReset"},
                                                    {Client::OwnOnDevice, "OwnOnDevice"}};
  for (const auto& [source, source_name] : sources)
    for (const auto& [family, family_name] : families)
      for (const auto& [client, client_name] : clients)
        cases.push_back({source_name + family_name + client_name, source, family, client});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Connections, PeerOwnerLookupTest, ::testing::ValuesIn(lookup_cases()),
                         [](const auto& row) { return row.param.name; });

// The lookup also works from the client's side of a connection, and for a socket that has
// no peer it fails rather than naming anyone.
TEST(PeerOwnerLookupEdges, ClientSideAndUnconnectedSockets) {
  auto listener = testing::listen_on_loopback(Loopback::V4);
  ASSERT_TRUE(listener) << listener.error();
  UniqueFd client = testing::connect_to_loopback(Loopback::V4, listener->port);
  ASSERT_TRUE(client);
  UniqueFd accepted = accept_one(listener->socket.get());
  ASSERT_TRUE(accepted);
  PeerOwnerLookup lookup;
  const auto from_client = lookup.owner_of(client.get());
  ASSERT_TRUE(from_client) << from_client.error();
  EXPECT_EQ(*from_client, ::geteuid());
  EXPECT_FALSE(lookup.owner_of(listener->socket.get()));
  UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_FALSE(lookup.owner_of(unconnected.get()));
}

// Several connections looked up together name each owner as a lookup of one would: the
// test's own connections, one from another account, and one whose client has gone, mixed,
// on both families and through both sources.
TEST(PeerOwnerLookupEdges, SeveralConnectionsTogetherAsEachAlone) {
  for (const Loopback family : {Loopback::V4, Loopback::V6}) {
    for (const OwnerSource source : {OwnerSource::SockDiag, OwnerSource::ProcNet}) {
      SCOPED_TRACE(std::string(family == Loopback::V4 ? "V4 " : "V6 ") +
                   (source == OwnerSource::SockDiag ? "SockDiag" : "ProcNet"));
      auto listener = testing::listen_on_loopback(family);
      if (!listener) GTEST_SKIP() << listener.error();
      // Own, own, (foreign), gone, own: the order of connecting is the order of accepting.
      std::vector<UniqueFd> clients;
      std::vector<sockaddr_storage> peers;
      std::vector<UniqueFd> accepted;
      std::vector<std::optional<uid_t>> expected;
      std::optional<testing::ForeignClient> child;
      auto take = [&](std::optional<uid_t> owner) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        pollfd waiting{listener->socket.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 10'000), 1);
        accepted.emplace_back(::accept4(listener->socket.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted.back());
        peers.push_back(peer);
        expected.push_back(owner);
      };
      for (int i = 0; i < 2; ++i) {
        clients.push_back(testing::connect_to_loopback(family, listener->port));
        ASSERT_TRUE(clients.back());
        take(::geteuid());
      }
      child.emplace(family, listener->port, false);
      if (child->started()) take(testing::foreign_uid);
      clients.push_back(testing::connect_to_loopback(family, listener->port));
      ASSERT_TRUE(clients.back());
      take(std::nullopt);
      clients.back().reset();
      ASSERT_TRUE(peer_closed(accepted.back().get()));
      clients.push_back(testing::connect_to_loopback(family, listener->port));
      ASSERT_TRUE(clients.back());
      take(::geteuid());

      sockaddr_storage local{};
      socklen_t local_length = sizeof local;
      ASSERT_EQ(::getsockname(accepted.front().get(), reinterpret_cast<sockaddr*>(&local), &local_length), 0);
      PeerOwnerLookup lookup(source);
      if (source == OwnerSource::SockDiag && !lookup.owner_of(local, peers.front()))
        GTEST_SKIP() << "this kernel does not answer sock_diag lookups";
      // Twice: the second time after answers of the first are all read.
      for (int round = 0; round < 2; ++round) {
        const auto owners = lookup.owners_of(local, peers);
        ASSERT_EQ(owners.size(), expected.size());
        for (std::size_t i = 0; i < owners.size(); ++i) {
          SCOPED_TRACE("connection " + std::to_string(i));
          if (!expected[i]) {
            EXPECT_FALSE(owners[i]);
            continue;
          }
          ASSERT_TRUE(owners[i]) << owners[i].error();
          EXPECT_EQ(*owners[i], *expected[i]);
        }
      }
    }
  }
}

// Automatic settles on sock_diag wherever the kernel answers it, so no connection's lookup
// reads /proc/net there; ProcNet stays ProcNet.
TEST(PeerOwnerLookupEdges, AutomaticAsksSockDiagWhereTheKernelAnswersIt) {
  auto listener = testing::listen_on_loopback(Loopback::V4);
  ASSERT_TRUE(listener) << listener.error();
  UniqueFd client = testing::connect_to_loopback(Loopback::V4, listener->port);
  ASSERT_TRUE(client);
  UniqueFd accepted = accept_one(listener->socket.get());
  ASSERT_TRUE(accepted);
  PeerOwnerLookup sock_diag(OwnerSource::SockDiag);
  if (!sock_diag.owner_of(accepted.get())) GTEST_SKIP() << "this kernel does not answer sock_diag lookups";
  EXPECT_EQ(PeerOwnerLookup().source(), OwnerSource::SockDiag);
  EXPECT_EQ(PeerOwnerLookup(OwnerSource::ProcNet).source(), OwnerSource::ProcNet);
}

}  // namespace
}  // namespace veskari
