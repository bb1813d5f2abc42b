#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/fd.hpp"
#include "installations/portal_address.hpp"
#include "installations/portal_probe.hpp"

namespace veskari {
namespace {

using namespace std::chrono_literals;

// A loopback server that reads each request head and answers `reply` as it is; an empty
// `reply` accepts the connection and then says nothing until the test ends.
class CannedServer {
 public:
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  unsigned port() const { return port_; }
  int heads_read() const { return heads_.load(); }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      ++heads_;
      if (reply_.empty()) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
        return;
      }
      (void)!::write(client.get(), reply_.data(), reply_.size());
    }
  }

  std::string reply_;
  UniqueFd listener_;
  unsigned port_ = 0;
  std::atomic<int> heads_{0};
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// A loopback port where nothing listens: bound but never listening, so connecting is refused.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  unsigned port() const { return port_; }

 private:
  UniqueFd socket_;
  unsigned port_ = 0;
};

std::string local(unsigned port, std::string_view path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

TEST(PortalProbe, AnyHttpAnswerCountsAsReachable) {
  for (const std::string status : {"200 OK", "404 Not Found", "500 Internal Server Error", "302 Found"}) {
    SCOPED_TRACE(status);
    CannedServer server("HTTP/1.1 " + status + "\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n");
    const auto probed = probe_portal(local(server.port(), "/portal"));
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_EQ(*probed, std::nullopt);
    // A redirect is an answer in itself: it is not followed to the dead port.
    EXPECT_EQ(server.heads_read(), 1);
  }
}

TEST(PortalProbe, EachFailureNamesItsCause) {
  RefusingPort refusing;
  const struct {
    std::string url;
    std::string sentence;
  } cases[] = {
      {local(refusing.port()), "The server at 127.0.0.1 (port " + std::to_string(refusing.port()) +
                                   ") refused the connection: it may be off, or listen on another port."},
      {"http://nas.invalid/", "The name nas.invalid was not found: check the address for typing errors."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto probed = probe_portal(c.url);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_EQ(probed->value_or("(reachable)"), c.sentence);
  }
}

TEST(PortalProbe, ASilentServerTimesOutAtTheLimit) {
  CannedServer silent("");
  const auto started = std::chrono::steady_clock::now();
  const auto probed = probe_portal(local(silent.port()), 400ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(probed.has_value()) << probed.error();
  EXPECT_EQ(probed->value_or("(reachable)"), "The server at 127.0.0.1 did not answer within 0.4 seconds.");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
}

TEST(PortalProbe, RefusesWhatIsNotAPortalAddress) {
  for (const char* bad : {"", "ftp://example.com/", "127.0.0.1:8080", "file:///etc/passwd"}) {
    SCOPED_TRACE(bad);
    const auto probed = probe_portal(bad);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error(), kIncompleteAddressError);
  }
}

}  // namespace
}  // namespace veskari
