// The shared responder over real loopback sockets: how heads are read, checked and answered.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <future>
#include <vector>
#include <thread>

#include "http/http_client.hpp"
#include "http/peer_test_support.hpp"
#include "http/responder.hpp"
#include "http/server_slots.hpp"
#include "http/write_response.hpp"

namespace veskari {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::exchange_raw;
using testing::expected_answer;
using testing::port_of;
using testing::write_demo_response;

constexpr ServerTexts echo_texts{"Could not start the echo server: {error}", "Could not read the echo address: {error}",
                                 "echo-test"};

// More than the send and receive buffers of a loopback connection hold together.
const std::string& big_body() {
  static const std::string body(32 << 20, 'x');
  return body;
}

// A server on the real loop whose handler answers "METHOD TARGET", so a test sees exactly
// what parse_http_head yielded; "/huge-answer" gets big_body().
DemoServer start_echo_server(std::uint64_t bytes_per_second = answer_bytes_per_second) {
  auto listener = bind_loopback_listener(echo_texts);
  if (!listener) throw std::runtime_error(listener.error());
  auto server = start_server_thread(
      std::move(*listener), echo_texts, [bytes_per_second](UniqueFd socket, const std::atomic<bool>& stop) {
        serve_loop(
            std::move(socket), stop,
            [](const RequestHead& request) {
              return fixed_answer(200, "text/plain; charset=utf-8",
                                  request.target == "/huge-answer" ? big_body() : request.method + " " + request.target,
                                  false);
            },
            bytes_per_second);
      });
  if (!server) throw std::runtime_error(server.error());
  return std::move(*server);
}

std::string echoed(std::string_view method_and_target) {
  return expected_answer("200 OK", "text/plain; charset=utf-8", method_and_target);
}

const std::string bad_request = expected_answer("400 Bad Request", "text/plain; charset=utf-8", "Bad request");

class EchoServerTest : public ::testing::Test {
 protected:
  DemoServer server = start_echo_server();
  unsigned port = port_of(server.url);
};

struct HeadCase {
  std::string name;
  std::string request;
  std::string answer;  // empty: closed without an answer
};

class RequestHeadTest : public EchoServerTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(RequestHeadTest, IsAnsweredAsExpected) {
  EXPECT_EQ(exchange_raw(port, GetParam().request), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadTest,
    ::testing::Values(
        HeadCase{"Plain", "GET /a HTTP/1.1\r\n\r\n", echoed("GET /a")},
        HeadCase{"Http10", "GET /a HTTP/1.0\r\n\r\n", echoed("GET /a")},
        HeadCase{"AnyMinorVersionText", "GET /a HTTP/1.x\r\n\r\n", echoed("GET /a")},
        HeadCase{"Tabs", "GET\t/a\tHTTP/1.1\r\n\r\n", echoed("GET /a")},
        HeadCase{"RunsOfBlanks", "GET   /a \t HTTP/1.1\r\n\r\n", echoed("GET /a")},
        HeadCase{"NoBreakSpaceSeparates", "GET\u00a0/a\u2003HTTP/1.1\r\n\r\n", echoed("GET /a")},
        HeadCase{"LowerCaseMethodKept", "get /a HTTP/1.1\r\n\r\n", echoed("get /a")},
        HeadCase{"TargetNotDecoded", "GET /a%20b?q=%3F HTTP/1.1\r\n\r\n", echoed("GET /a%20b?q=%3F")},
        HeadCase{"TrailingCarriageReturns", "GET /a HTTP/1.1\r\r\r\n\r\n", echoed("GET /a")},
        HeadCase{"HeaderBytesNeedNotBeText", "GET /a HTTP/1.1\r\nX-Raw: \xff\xfe\r\n\r\n", echoed("GET /a")},
        HeadCase{"BodyIsNotRead", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", echoed("POST /a")},
        HeadCase{"FourPieces", "GET /a b HTTP/1.1\r\n\r\n", bad_request},
        HeadCase{"TwoPieces", "GET /a\r\n\r\n", bad_request},
        HeadCase{"OnlyEmptyLine", "\r\n\r\n", bad_request},
        HeadCase{"Http2", "GET /a HTTP/2\r\n\r\n", bad_request},
        HeadCase{"VersionTooShort", "GET /a HTTP/1\r\n\r\n", bad_request},
        HeadCase{"VersionLowerCase", "GET /a http/1.1\r\n\r\n", bad_request},
        HeadCase{"RequestLineNotUtf8", "GET /\xff HTTP/1.1\r\n\r\n", ""},
        HeadCase{"OverlongUtf8", "GET /\xc0\xaf HTTP/1.1\r\n\r\n", ""}),
    [](const auto& row) { return row.param.name; });

TEST_F(EchoServerTest, PeerClosingBeforeEndOfHeadGetsNoAnswer) {
  Connection connection(port);
  connection.send("GET /a HTTP/1.1\r\n");
  ::shutdown(connection.fd(), SHUT_WR);
  EXPECT_EQ(connection.read_all(), "");
}

TEST_F(EchoServerTest, HeadSentOneByteAtATimeIsAssembled) {
  Connection connection(port);
  for (char c : std::string("GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"))
    ASSERT_TRUE(connection.send(std::string_view(&c, 1)));
  EXPECT_EQ(connection.read_all(), echoed("GET /slow"));
}

TEST_F(EchoServerTest, EndOfHeadSplitAcrossSendsIsFound) {
  for (std::size_t split : {1, 2, 3}) {
    Connection connection(port);
    const std::string request = "GET /split HTTP/1.1\r\n\r\n";
    connection.send(std::string_view(request).substr(0, request.size() - split));
    // Wait until the server has the first part (it answers nothing yet), then finish.
    EXPECT_FALSE(connection.closed_within(50ms));
    connection.send(std::string_view(request).substr(request.size() - split));
    EXPECT_EQ(connection.read_all(), echoed("GET /split")) << split;
  }
}

TEST_F(EchoServerTest, HeadLimit) {
  // 17000 bytes and still no empty line: refused once more than 16384 have arrived.
  EXPECT_EQ(exchange_raw(port, "GET /a HTTP/1.1\r\nX-Pad: " + std::string(17000 - 24, 'a')), bad_request);
  // 16000 bytes ending in the empty line are one acceptable head.
  std::string request = "GET /big HTTP/1.1\r\nX-Pad: ";
  request += std::string(16000 - request.size() - 4, 'b') + "\r\n\r\n";
  ASSERT_EQ(request.size(), 16000u);
  EXPECT_EQ(exchange_raw(port, request), echoed("GET /big"));
}

struct HostCase {
  std::string name;
  std::string host_lines;  // "{port}" stands for the server's port
  bool allowed;
};

class HostCheckTest : public EchoServerTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostCheckTest, OnlyTheServersOwnNameIsServed) {
  std::string lines = GetParam().host_lines;
  for (auto at = lines.find("{port}"); at != std::string::npos; at = lines.find("{port}"))
    lines.replace(at, 6, std::to_string(port));
  const auto answer = exchange_raw(port, "GET /h HTTP/1.1\r\n" + lines + "\r\n");
  EXPECT_EQ(answer, GetParam().allowed ? echoed("GET /h")
                                       : expected_answer("403 Forbidden", "text/plain; charset=utf-8", "Forbidden"));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostCheckTest,
    ::testing::Values(HostCase{"NoHost", "Accept: */*\r\n", true},
                      HostCase{"LoopbackAddress", "Host: 127.0.0.1:{port}\r\n", true},
                      HostCase{"Localhost", "Host: localhost:{port}\r\n", true},
                      HostCase{"CaseOfNameAndValue", "hOsT:LocalHost:{port}  \r\n", true},
                      HostCase{"OtherName", "Host: attacker.example:{port}\r\n", false},
                      HostCase{"OtherPort", "Host: 127.0.0.1:1\r\n", false},
                      HostCase{"NoPort", "Host: 127.0.0.1\r\n", false},
                      HostCase{"Empty", "Host:\r\n", false},
                      HostCase{"RepeatedEvenIfOwn", "Host: 127.0.0.1:{port}\r\nHost: 127.0.0.1:{port}\r\n", false},
                      HostCase{"SecondIsOther", "Host: 127.0.0.1:{port}\r\nHost: attacker.example\r\n", false}),
    [](const auto& row) { return row.param.name; });

TEST_F(EchoServerTest, RefusedHostHonoursHead) {
  EXPECT_EQ(exchange_raw(port, "HEAD / HTTP/1.1\r\nHost: attacker.example\r\n\r\n"),
            expected_answer("403 Forbidden", "text/plain; charset=utf-8", "Forbidden", true));
}

// True when nothing has arrived on the connection and the server has not closed it: a
// look without waiting.
bool still_open(Connection& connection) {
  pollfd entry{connection.fd(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 0;
}

// A client that sends nothing, one that sends a byte now and then, and one that asks for a
// big answer and never reads it each cost the server a connection, never another client's
// time: the next client is answered while all three are open, and each of them is dropped
// at its own deadline (2 s for the whole head, 2 s without taking a byte; the last with a
// reset, so the kernel does not keep its unsent answer).
TEST(TimeLimits, SlowClientsAreDroppedWhileOthersAreServed) {
  DemoServer server = start_echo_server();
  const unsigned port = port_of(server.url);
  const auto start = std::chrono::steady_clock::now();
  auto since_start = [&] { return std::chrono::steady_clock::now() - start; };
  Connection idle(port), trickle(port), stalled(port);
  ASSERT_TRUE(stalled.send("GET /huge-answer HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(trickle.send("G"));

  EXPECT_EQ(exchange_raw(port, "GET /next HTTP/1.1\r\n\r\n"), echoed("GET /next"));
  EXPECT_TRUE(still_open(idle)) << "the next client waited for the slow ones";

  // Each byte arrives well within 2 s of the last; only the deadline of the whole head ends it.
  bool dropped = false;
  for (int i = 0; i < 40 && !dropped; ++i) dropped = !trickle.send("E") || trickle.closed_within(200ms);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(idle.closed_within(10s));
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_GE(since_start(), 1900ms);
  EXPECT_LT(since_start(), 4s);

  // Cut off with a reset, without this side reading a byte meanwhile.
  EXPECT_TRUE(stalled.reset_within(10s));
  EXPECT_LT(since_start(), 5s);
  EXPECT_LT(stalled.read_all().size(), big_body().size());  // cut off, not finished late
}

// A client that keeps taking bytes, so the stall limit never fires, but too slowly for the
// answer's whole budget: 2 s plus the answer's size at the allowed rate, here 100 MB/s
// (2.34 s for the 32 MiB answer) so the test stays short. It reads 64 KiB every 10 ms,
// paced as such a client would be, and would need some 5 s.
TEST(TimeLimits, SlowButSteadyReaderIsCutOffAtTheAnswersBudget) {
  DemoServer server = start_echo_server(100'000'000);
  Connection reader(port_of(server.url));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(reader.send("GET /huge-answer HTTP/1.1\r\n\r\n"));
  std::size_t received = 0;
  std::string buffer(65536, '\0');
  for (;;) {
    const ssize_t got = ::recv(reader.fd(), buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
    std::this_thread::sleep_for(10ms);
  }
  const auto held = std::chrono::steady_clock::now() - start;
  EXPECT_LT(received, big_body().size());
  EXPECT_GE(held, 2200ms);
  EXPECT_LT(held, 4500ms);
}

TEST(TimeLimits, TwoHundredIdleConnectionsDoNotDelayARequest) {
  DemoServer server = start_echo_server();
  const unsigned port = port_of(server.url);
  std::vector<Connection> idle;
  for (int i = 0; i < 200; ++i) idle.emplace_back(port);
  EXPECT_EQ(exchange_raw(port, "GET /real HTTP/1.1\r\n\r\n"), echoed("GET /real"));
  // Answered while every idle one is still open: a server taking turns would have had to
  // drop them first, 2 s each.
  EXPECT_EQ(std::count_if(idle.begin(), idle.end(), still_open), 200);
}

TEST(TimeLimits, PastTheBoundTheOldestIdleConnectionIsClosed) {
  DemoServer server = start_echo_server();
  const unsigned port = port_of(server.url);
  std::vector<Connection> idle;
  for (std::size_t i = 0; i < max_connections; ++i) idle.emplace_back(port);
  // Waits until the server has taken the last of them, so they count in order.
  EXPECT_EQ(exchange_raw(port, "GET /one-more HTTP/1.1\r\n\r\n"), echoed("GET /one-more"));
  EXPECT_TRUE(idle[0].closed_within(5s));
  EXPECT_EQ(idle[0].read_all(), "");
  EXPECT_TRUE(still_open(idle[1]));
  EXPECT_TRUE(still_open(idle.back()));
  // Those left are still served when they speak.
  ASSERT_TRUE(idle.back().send("GET /late HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(idle.back().read_all(), echoed("GET /late"));
}

// Connections that wait in the listen queue together are accepted together and their owners
// looked up in groups: each is answered for itself, in groups of every size, and one whose
// client reset it before it was accepted (nobody can be named for it) is closed unanswered
// without costing its neighbours theirs.
TEST(ConnectionsTogether, EachIsAnsweredForItself) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto listener = bind_loopback_listener(echo_texts);
  ASSERT_TRUE(listener) << listener.error();
  auto server = start_server_thread(std::move(*listener), echo_texts,
                                    [&entered, released](UniqueFd socket, const std::atomic<bool>& stop) {
                                      serve_loop(std::move(socket), stop, [&entered, released](const RequestHead& request) {
                                        // Holds the serving thread, so the others queue up meanwhile.
                                        if (request.target == "/hold") {
                                          entered.set_value();
                                          released.wait();
                                        }
                                        return fixed_answer(200, "text/plain; charset=utf-8",
                                                            request.method + " " + request.target, false);
                                      });
                                    });
  ASSERT_TRUE(server) << server.error();
  const unsigned port = port_of(server->url);
  Connection holder(port);
  ASSERT_TRUE(holder.send("GET /hold HTTP/1.1\r\n\r\n"));
  entered.get_future().wait();
  std::vector<Connection> clients;
  std::vector<std::string> targets;
  for (int i = 0; i < 45; ++i) {
    if (i % 7 == 3) {
      UniqueFd gone = testing::connect_to_loopback(testing::Loopback::V4, port);
      ASSERT_TRUE(gone);
      ASSERT_TRUE(testing::reset(std::move(gone)));
    }
    targets.push_back("/client-" + std::to_string(i));
    clients.emplace_back(port);
    ASSERT_TRUE(clients.back().send("GET " + targets.back() + " HTTP/1.1\r\n\r\n"));
  }
  release.set_value();
  EXPECT_EQ(holder.read_all(), echoed("GET /hold"));
  for (std::size_t i = 0; i < clients.size(); ++i) EXPECT_EQ(clients[i].read_all(), echoed("GET " + targets[i])) << i;
}

// write_demo_response on one end of a socket pair: every byte of the answer as sent.
struct AnswerCase {
  std::uint16_t status;
  std::string status_line;
};

class WriteResponseTest : public ::testing::TestWithParam<AnswerCase> {};

std::string written(std::uint16_t status, std::string_view type, std::string_view body, bool head_only) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
  UniqueFd ours(pair[0]), theirs(pair[1]);
  auto result = write_demo_response(theirs.get(), status, type, body, head_only);
  EXPECT_TRUE(result.has_value());
  theirs.reset();
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ours.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
  return out;
}

TEST_P(WriteResponseTest, StatusLineAndFixedHeaders) {
  const auto& [status, line] = GetParam();
  EXPECT_EQ(written(status, "text/x-test", "body!", false), expected_answer(line, "text/x-test", "body!"));
  EXPECT_EQ(written(status, "text/x-test", "body!", true), expected_answer(line, "text/x-test", "body!", true));
}

INSTANTIATE_TEST_SUITE_P(Statuses, WriteResponseTest,
                         ::testing::Values(AnswerCase{200, "200 OK"}, AnswerCase{400, "400 Bad Request"},
                                           AnswerCase{403, "403 Forbidden"}, AnswerCase{404, "404 Not Found"},
                                           AnswerCase{405, "405 Method Not Allowed"}, AnswerCase{409, "409 Conflict"},
                                           AnswerCase{500, "500 Internal Server Error"}, AnswerCase{302, "302 Error"},
                                           AnswerCase{418, "418 Error"}));

TEST(WriteResponse, LargeBodyArrivesWhole) {
  // Bigger than a socket buffer, so the write is taken in several parts.
  std::string body(3 << 20, 'x');
  for (std::size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>('a' + i / 4096 % 26);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  auto reader = std::async(std::launch::async, [&] {
    std::string out;
    char buffer[65536];
    for (ssize_t got; (got = ::read(ours.get(), buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    return out;
  });
  EXPECT_TRUE(write_demo_response(theirs.get(), 200, "application/octet-stream", body, false));
  theirs.reset();
  EXPECT_EQ(reader.get(), expected_answer("200 OK", "application/octet-stream", body));
}

TEST(WriteResponse, ClosedPeerIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]), theirs(pair[1]);
  ours.reset();
  // Without MSG_NOSIGNAL this would end the test binary with SIGPIPE.
  auto result = write_demo_response(theirs.get(), 200, "text/plain", "x", false);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Broken pipe (os error 32)");
}

// A body larger than one read of the head is still in the socket when the answer is sent:
// it is read away before the close, so the kernel sends no reset that could destroy the
// answer before the client has it.
TEST_F(EchoServerTest, BodyLargerThanOneReadDoesNotCostTheAnswer) {
  const std::string body(64 * 1024, 'b');
  const std::string request = "POST /upload HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(exchange_raw(port, request), echoed("POST /upload"));
  // Unannounced bytes sent with the head are read away too.
  EXPECT_EQ(exchange_raw(port, "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n"), echoed("GET /a"));
}

TEST(CheckRequestHead, NotesWhetherABodyIsAnnounced) {
  EXPECT_FALSE(check_request_head("GET / HTTP/1.1\r\nHost: x\r\n\r\n").head.announces_body);
  EXPECT_TRUE(check_request_head("POST / HTTP/1.1\r\ncontent-length: 0\r\n\r\n").head.announces_body);
  EXPECT_TRUE(check_request_head("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n").head.announces_body);
  // Only the head counts: a line after the empty one is not a header.
  EXPECT_FALSE(check_request_head("GET / HTTP/1.1\r\n\r\nContent-Length: 5\r\n").head.announces_body);
}

TEST(HeadAssembler, FindsTheEndWhereverTheReadsSplitIt) {
  const std::string head = "GET / HTTP/1.1\r\nHost: x\r\n\r\nextra";
  const std::size_t end = head.find("\r\n\r\n") + 4;
  for (std::size_t chunk = 1; chunk <= head.size(); ++chunk) {
    HeadAssembler assembler;
    std::size_t fed = 0;
    auto state = HeadAssembler::State::NeedMore;
    while (state == HeadAssembler::State::NeedMore && fed < head.size()) {
      state = assembler.feed(std::string_view(head).substr(fed, chunk));
      fed = std::min(head.size(), fed + chunk);
    }
    EXPECT_EQ(state, HeadAssembler::State::Complete) << chunk;
    // Complete as soon as the read holding the last marker byte arrives, not later.
    EXPECT_EQ(fed, std::min(head.size(), (end + chunk - 1) / chunk * chunk)) << chunk;
  }
}

TEST(HeadAssembler, RefusesOnlyBeyondTheLimit) {
  HeadAssembler assembler;
  EXPECT_EQ(assembler.feed(std::string(max_head_bytes, 'a')), HeadAssembler::State::NeedMore);
  EXPECT_EQ(assembler.feed("a"), HeadAssembler::State::TooLarge);
  // The marker in the read that crosses the limit still counts.
  HeadAssembler crossing;
  EXPECT_EQ(crossing.feed(std::string(max_head_bytes - 1, 'a')), HeadAssembler::State::NeedMore);
  EXPECT_EQ(crossing.feed("\r\n\r\n"), HeadAssembler::State::Complete);
}

}  // namespace
}  // namespace veskari
