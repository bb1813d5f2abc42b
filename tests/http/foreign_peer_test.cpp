// Both loopback servers answer only processes of the account they run as: real servers
// started through their slots, real client programs, one of them run as nobody.
#include <gtest/gtest.h>

#include <ostream>

#include "commands/app_context.hpp"
#include "http/demo_server.hpp"
#include "http/http_client.hpp"
#include "http/local_portal.hpp"
#include "http/peer_test_support.hpp"
#include "http/server_test_support.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::expected_answer;
using testing::port_of;
using testing::TempDir;
using testing::text_type;
using testing::write_file;

enum class Server { Portal, Demo };

// A row fills in one of method_and_target and raw_request and leaves the other empty. A non-empty
// raw_request wins, so malformed heads can be sent that the test's own request line could not
// express.
struct PeerCase {
  std::string name;
  Server server;
  bool foreign;  // the client runs as nobody
  std::string method_and_target;
  std::string raw_request;  // sent as it is instead of a request for method_and_target
  friend void PrintTo(const PeerCase& row, std::ostream* out) { *out << row.name; }
};

// Both servers must refuse with these same bytes, the demo server included. For HEAD the body is
// dropped but Content-Length still gives the text's length.
std::string refusal(bool head_only) {
  return expected_answer("403 Forbidden", text_type, "This portal belongs to another user of this computer.",
                         head_only);
}

class ForeignPeerTest : public ::testing::TestWithParam<PeerCase> {
 protected:
  TempDir dir;
  // Initialised from dir, so it has to be declared after it. Being last, context is destroyed
  // before dir.
  fs::path instance = fs::canonical(dir.path()) / "veskari";
  AppContext context;

  void SetUp() override {
    testing::make_installation(instance);
    // With the journey page already there, starting the portal needs no run of the installation's
    // build tool.
    write_file(instance / "build/site/journey/index.html", "<h1>Journey</h1>");
    context.resource_dir = dir / "resources";
    write_file(dir / "resources/demo/index.html", "<!doctype html><title>Demo</title>");
    write_file(dir / "resources/demo/demo-manifest.json", "{}");
  }

  unsigned start(Server server) {
    auto url = server == Server::Portal ? start_local_portal(context.local_portals, instance.string())
                                        : start_demo(context.demo_servers, context.resource_dir);
    if (!url) throw std::runtime_error(url.error());
    return port_of(*url);
  }
};

TEST_P(ForeignPeerTest, OnlyTheOwnAccountIsServed) {
  const PeerCase& test = GetParam();
  if (test.foreign) {
    if (auto available = testing::foreign_client_available(); !available) GTEST_SKIP() << available.error();
  }
  const unsigned port = start(test.server);
  // "HEAD /journey/" gives the method "HEAD". Raw rows have an empty method_and_target: find
  // returns npos, substr(0, npos) is empty, and the refusal is expected with its body.
  const auto space = test.method_and_target.find(' ');
  const std::string method = test.method_and_target.substr(0, space);
  // Built after the server has started, because the Host line carries the port it was given.
  const std::string request = !test.raw_request.empty()
                                  ? test.raw_request
                                  : test.method_and_target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                        "\r\n\r\n";
  const auto answer = testing::exchange_from_process(port, request, test.foreign);
  ASSERT_TRUE(answer) << answer.error();
  if (test.foreign) {
    EXPECT_EQ(*answer, refusal(method == "HEAD"));
  } else {
    // The same answer the test's own in-process client gets.
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 OK\r\n")) << *answer;
    // Sends the same request again from the test process, which runs as the owner. Comparing whole
    // answers works because they hold nothing that changes between requests.
    EXPECT_EQ(*answer, testing::exchange_raw(port, request));
  }
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores. The foreign rows expect the same 403 for a page, for the built-in user info and for
// faulty heads; the own rows show that the pages and user info are otherwise served.
INSTANTIATE_TEST_SUITE_P(
    Clients, ForeignPeerTest,
    ::testing::Values(PeerCase{"PortalOwnPage", Server::Portal, false, "GET /journey/", ""},
                      PeerCase{"PortalOwnUserInfo", Server::Portal, false, "GET /auth/api/user/info", ""},
                      PeerCase{"PortalForeignPage", Server::Portal, true, "GET /journey/", ""},
                      PeerCase{"PortalForeignHead", Server::Portal, true, "HEAD /journey/", ""},
                      PeerCase{"PortalForeignUserInfo", Server::Portal, true, "GET /auth/api/user/info", ""},
                      // Refused before anything else is looked at: the head's faults included.
                      PeerCase{"PortalForeignMalformed", Server::Portal, true, "", "BOGUS\r\n\r\n"},
                      PeerCase{"PortalForeignOtherHost", Server::Portal, true, "",
                               "GET /journey/ HTTP/1.1\r\nHost: example.org\r\n\r\n"},
                      PeerCase{"DemoOwnPage", Server::Demo, false, "GET /", ""},
                      PeerCase{"DemoForeignPage", Server::Demo, true, "GET /", ""}),
    [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace veskari
