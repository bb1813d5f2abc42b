// The serving loop with peers the owner check cannot find, over real loopback sockets: a
// client that resets its connections before they are accepted, as fast as one thread can,
// must not keep another client from its answer; and a live client the kernel's lookup
// cannot see is closed unanswered, never served.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "http/http_client.hpp"
#include "http/peer_test_support.hpp"
#include "http/responder.hpp"
#include "http/server_slots.hpp"

namespace veskari {
namespace {

using testing::exchange_raw;
using testing::expected_answer;
using testing::Loopback;
using testing::port_of;

constexpr ServerTexts texts{"Could not start the test server: {error}",
                            "Could not read the test server's address: {error}", "peer-test"};
constexpr std::string_view request = "GET /page HTTP/1.1\r\n\r\n";
const std::string served = expected_answer("200 OK", "text/plain; charset=utf-8", "served");

DemoServer start_server() {
  auto listener = bind_loopback_listener(texts);
  if (!listener) throw std::runtime_error(listener.error());
  auto server = start_server_thread(std::move(*listener), texts, [](UniqueFd socket, const std::atomic<bool>& stop) {
    serve_loop(std::move(socket), stop,
               [](const RequestHead&) { return fixed_answer(200, "text/plain; charset=utf-8", "served", false); });
  });
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

// Every byte the server sends on `connection` for `request` until it closes or resets the
// connection; nullopt when it does neither within ten seconds.
std::optional<std::string> answer_on(int connection, std::string_view bytes) {
  if (::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
    return std::string();  // already closed by the server
  std::string answer;
  for (;;) {
    pollfd waiting{connection, POLLIN, 0};
    if (::poll(&waiting, 1, 10'000) != 1) return std::nullopt;
    char chunk[4096];
    const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
    if (got <= 0) return answer;
    answer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Connects and resets, over and over, until told to stop; counts the resets made.
class Resetter {
 public:
  explicit Resetter(unsigned port)
      : thread_([this, port](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (!testing::reset(testing::connect_to_loopback(Loopback::V4, port))) continue;
            made_.fetch_add(1);
            made_.notify_all();
          }
        }) {}

  // Returns once `count` resets have been made.
  void wait_for(unsigned count) const {
    for (unsigned seen = made_.load(); seen < count; seen = made_.load()) made_.wait(seen);
  }
  unsigned made() const { return made_.load(); }

 private:
  std::atomic<unsigned> made_{0};
  std::jthread thread_;
};

TEST(ServingWithUnfoundPeers, ResetsBeforeAcceptLeaveOtherClientsServed) {
  DemoServer server = start_server();
  const unsigned port = port_of(server.url);
  Resetter resetter(port);
  resetter.wait_for(500);
  for (int exchange = 0; exchange < 50; ++exchange) {
    testing::Connection client(port);
    const auto answer = answer_on(client.fd(), request);
    ASSERT_TRUE(answer) << "exchange " << exchange << " was not answered while " << resetter.made()
                        << " connections had been reset";
    EXPECT_EQ(*answer, served) << "exchange " << exchange;
  }
  EXPECT_GT(resetter.made(), 500u);
}

struct PeerCase {
  std::string name;
  bool on_device;       // the client's socket is bound to the loopback device
  std::string answer;   // empty: closed unanswered
  friend void PrintTo(const PeerCase& row, std::ostream* out) { *out << row.name; }
};

class UnfoundPeerTest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(UnfoundPeerTest, IsServedOnlyWhenItsOwnerIsFound) {
  const PeerCase& test = GetParam();
  DemoServer server = start_server();
  const unsigned port = port_of(server.url);
  UniqueFd client = test.on_device ? testing::connect_on_loopback_device(Loopback::V4, port)
                                   : testing::connect_to_loopback(Loopback::V4, port);
  if (!client && test.on_device)
    GTEST_SKIP() << "cannot bind a socket to the loopback device here: " << os_error_text(errno);
  ASSERT_TRUE(client);
  const auto answer = answer_on(client.get(), request);
  ASSERT_TRUE(answer) << "the connection was neither answered nor closed";
  EXPECT_EQ(*answer, test.answer);
  // The server goes on serving the clients it can name.
  EXPECT_EQ(exchange_raw(port, request), served);
}

INSTANTIATE_TEST_SUITE_P(Peers, UnfoundPeerTest,
                         ::testing::Values(PeerCase{"Found", false, served},
                                           // Hidden from sock_diag, listed in /proc/net.
                                           PeerCase{"HiddenFromTheLookup", true, ""}),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace veskari
