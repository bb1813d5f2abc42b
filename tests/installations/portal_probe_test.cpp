#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gio/gio.h>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "installations/portal_address.hpp"
#include "installations/portal_probe.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using namespace std::chrono_literals;

// A loopback server that reads each request head and answers `reply` as it is; an empty
// `reply` accepts the connection and then says nothing until the test ends.
class CannedServer {
 public:
  // Throws when no listening socket can be had. Once the constructor returns, a client can connect
  // at once: the socket already listens, and its backlog holds the connection until the thread
  // accepts it.
  explicit CannedServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    // The port stays zero from the braces above, which asks the kernel for any free port;
    // getsockname then writes the chosen one back into the same address. Fixed ports could clash
    // between tests running side by side.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the listener and the reply from its first step.
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }

  unsigned port() const { return port_; }
  int heads_read() const { return heads_.load(); }

 private:
  // Handles one connection at a time until a stop is requested.
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd ready{listener_.get(), POLLIN, 0};
      // The wait is cut into 50 ms pieces so that a stop request is noticed even when no client
      // comes; a plain accept would keep the join in the destructor waiting.
      if (::poll(&ready, 1, 50) <= 0) continue;
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::string head;
      char buffer[1024];
      // The blank line that ends a head may arrive split over two reads, so the search covers all
      // the text gathered so far and not just the last chunk. A client that closes early ends the
      // loop too.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::read(client.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      // Counted before the reply is written, so a test that already holds the answer sees its own
      // request in heads_read().
      ++heads_;
      // Silent mode: the client's descriptor stays in scope while this sleeps, so the client sees
      // an open connection with no data rather than a close. No further connection is accepted
      // afterwards.
      if (reply_.empty()) {
        while (!stop.stop_requested()) std::this_thread::sleep_for(20ms);
        return;
      }
      (void)!::write(client.get(), reply_.data(), reply_.size());
    }
  }

  std::string reply_;
  UniqueFd listener_;
  // Written before the thread starts and not changed later, so it needs no atomic, unlike the
  // counter below.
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
  // Kept open for the object's whole life: closing it would free the port for another process,
  // which might listen there.
  UniqueFd socket_;
  unsigned port_ = 0;
};

std::string local(unsigned port, std::string_view path = "/") {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// A self-signed certificate and its key for 127.0.0.1, made by openssl in a temporary folder.
struct SelfSigned {
  std::string certificate_pem;
  std::string key_pem;
};

// Gives nullopt when openssl cannot be run or exits with an error, which lets the caller skip its
// test. The name keeps the files of several certificates apart in one folder.
std::optional<SelfSigned> make_self_signed(const testing::TempDir& dir, const std::string& name) {
  const auto key = dir / (name + ".key");
  const auto certificate = dir / (name + ".pem");
  // With -nodes the key is written unencrypted, so it can be loaded without a passphrase. The
  // subjectAltName entry makes the certificate match the address the test connects to, which
  // leaves its being self-signed as the reason to distrust it.
  auto made = run_process({"openssl",
                           {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", key.string(), "-out", certificate.string(), "-days", "2", "-subj",
                            "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                           {},
                           {}});
  if (!made || !made->exited_zero()) return std::nullopt;
  return SelfSigned{testing::read_file(certificate), testing::read_file(key)};
}

// A loopback HTTPS server with a self-signed certificate: each connection's TLS handshake is
// made by GIO, then the request head is read and `reply` written, as CannedServer does.
class TlsServer {
 public:
  TlsServer(GTlsCertificate* certificate, std::string reply) : certificate_(certificate), reply_(std::move(reply)) {
    // Takes a reference of its own, given back in the destructor, so the caller may release its
    // certificate while the server still runs.
    g_object_ref(certificate_);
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
  // The thread is joined here, before the members go, because serve hands certificate_ to each new
  // connection; dropping the reference first could free it in the middle of a handshake.
  ~TlsServer() {
    thread_.request_stop();
    thread_.join();
    g_object_unref(certificate_);
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  unsigned port() const { return port_; }

 private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      g_autoptr(GError) error = nullptr;
      // On success the GSocket owns the descriptor and closes it; on failure ownership stays here,
      // hence the explicit close below.
      g_autoptr(GSocket) socket = g_socket_new_from_fd(client, &error);
      if (!socket) {
        ::close(client);
        continue;
      }
      // Makes a blocking operation on this socket fail after 5 seconds, so that a stalled client
      // cannot hold the thread, and with it the destructor's join, for good.
      g_socket_set_timeout(socket, 5);
      g_autoptr(GSocketConnection) connection = g_socket_connection_factory_create_connection(socket);
      g_autoptr(GIOStream) tls = g_tls_server_connection_new(G_IO_STREAM(connection), certificate_, &error);
      // A failed handshake ends only this connection; the loop goes on to the next client.
      if (!tls || !g_tls_connection_handshake(G_TLS_CONNECTION(tls), nullptr, nullptr)) continue;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const gssize got = g_input_stream_read(g_io_stream_get_input_stream(tls), buffer, sizeof buffer, nullptr, nullptr);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      g_output_stream_write_all(g_io_stream_get_output_stream(tls), reply_.data(), reply_.size(), nullptr, nullptr,
                                nullptr);
      // Closing the TLS stream tells the client that the data ended on purpose and was not cut
      // off.
      g_io_stream_close(tls, nullptr, nullptr);
    }
  }

  GTlsCertificate* certificate_;
  std::string reply_;
  UniqueFd listener_;
  unsigned port_ = 0;
  std::jthread thread_;  // last: stopped and joined before the members it uses go
};

// "404 Not Found" becomes the status line "HTTP/1.1 404 Not Found". The Location header goes out
// with every status but matters only for a redirect, and the zero length tells the client to
// expect no body.
std::string answer_with(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nLocation: http://127.0.0.1:9/\r\nContent-Length: 0\r\n\r\n";
}

TEST(PortalProbe, TheStatusSaysWhetherTheServerIsAPortal) {
  // Refusals such as 401, 403 and 405 still count as a portal, while 404 and the 5xx rows do not.
  // The "Nothing Here" row shows that the reason is the server's own wording and not a standard
  // phrase looked up by number.
  const struct {
    std::string status_line;
    unsigned status;
    std::string reason;
    bool portal;
  } cases[] = {
      {"200 OK", 200, "OK", true},
      {"302 Found", 302, "Found", true},
      {"401 Unauthorized", 401, "Unauthorized", true},
      {"403 Forbidden", 403, "Forbidden", true},
      {"405 Method Not Allowed", 405, "Method Not Allowed", true},
      {"404 Not Found", 404, "Not Found", false},
      {"404 Nothing Here", 404, "Nothing Here", false},
      {"500 Internal Server Error", 500, "Internal Server Error", false},
      {"503 Service Unavailable", 503, "Service Unavailable", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status_line);
    // A new server for each row, so the count of heads read starts at zero every time.
    CannedServer server(answer_with(c.status_line));
    const auto probed = probe_portal(local(server.port(), "/portal"));
    ASSERT_TRUE(probed.has_value()) << probed.error();
    EXPECT_TRUE(probed->answered()) << probed->unanswered;
    EXPECT_EQ(probed->status, c.status);
    EXPECT_EQ(probed->reason, c.reason);
    EXPECT_EQ(probed->looks_like_portal(), c.portal);
    EXPECT_EQ(probed->certificate, PortalCertificate::None) << "plain http has no certificate";
    EXPECT_EQ(probed->unanswered, "");
    // A redirect is an answer in itself: it is not followed to the dead port.
    EXPECT_EQ(server.heads_read(), 1);
  }
}

// Neither row is an error of the probe itself: each gives a value that is not answered, carrying a
// sentence meant for the user. The .invalid domain is reserved and never resolves, so the second
// row does not depend on any real host.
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
    EXPECT_FALSE(probed->answered());
    EXPECT_FALSE(probed->looks_like_portal());
    EXPECT_EQ(probed->unanswered, c.sentence);
  }
}

// The 400 ms limit must show up in the sentence as 0.4 seconds. The lower bound proves that the
// probe waited its full time, and the upper one that it kept to the limit passed in, with room for
// a slow machine.
TEST(PortalProbe, ASilentServerTimesOutAtTheLimit) {
  CannedServer silent("");
  const auto started = std::chrono::steady_clock::now();
  const auto probed = probe_portal(local(silent.port()), 400ms);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(probed.has_value()) << probed.error();
  EXPECT_FALSE(probed->answered());
  EXPECT_EQ(probed->unanswered, "The server at 127.0.0.1 did not answer within 0.4 seconds.");
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
}

// A self-signed home server answers, with its certificate reported as untrusted until the
// user pins exactly that certificate for the host; a pin of another certificate, or one whose
// fingerprint does not match its PEM, changes nothing.
TEST(PortalProbe, ASelfSignedCertificateIsReportedNotRefused) {
  testing::TempDir dir;
  const auto own = make_self_signed(dir, "own");
  const auto other = make_self_signed(dir, "other");
  if (!own || !other) GTEST_SKIP() << "openssl could not make a self-signed certificate here";
  g_autoptr(GError) error = nullptr;
  // The server side needs the private key as well, and GIO reads both from one PEM text.
  const std::string both = own->certificate_pem + own->key_pem;
  g_autoptr(GTlsCertificate) certificate = g_tls_certificate_new_from_pem(both.c_str(), -1, &error);
  if (!certificate) GTEST_SKIP() << "GIO has no TLS backend here: " << error->message;

  // Sends the lookup of the pins file to the temporary folder, so the pins of whoever runs the
  // test are neither used nor changed.
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  // One server for all the rows below, so that a later probe could try to resume a TLS session
  // from an earlier one, which the last row depends on.
  TlsServer server(certificate, answer_with("404 Not Found"));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  const auto pins = dir / "config" / "veskari" / "trusted-certificates.json";
  const auto pin_file = [](const std::string& sha256, const std::string& pem) {
    return to_compact_text(OrderedJson{{"hosts", {{"127.0.0.1", {{"sha256", sha256}, {"pem", pem}}}}}});
  };
  // Worked out here rather than by the pins' own code, as `openssl x509 -fingerprint -sha256`
  // writes it.
  const auto fingerprint_of = [](const std::string& pem) {
    g_autoptr(GTlsCertificate) parsed = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
    g_autoptr(GByteArray) der = nullptr;
    // The property holds the DER bytes, which are what a certificate fingerprint is taken over;
    // hashing the PEM text would give another value. The array comes with a reference that
    // g_autoptr releases.
    g_object_get(parsed, "certificate", &der, nullptr);
    g_autofree gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len);
    std::string text;
    // Takes the lowercase hex two digits at a time, so "ab12" becomes "AB:12".
    for (const char* c = hex; c[0] && c[1]; c += 2) {
      if (!text.empty()) text += ':';
      text += static_cast<char>(g_ascii_toupper(c[0]));
      text += static_cast<char>(g_ascii_toupper(c[1]));
    }
    return text;
  };
  const std::string fingerprint = fingerprint_of(own->certificate_pem);
  const std::string other_fingerprint = fingerprint_of(other->certificate_pem);
  // With equal fingerprints, the rows that pin the other certificate would prove nothing.
  ASSERT_NE(fingerprint, other_fingerprint);

  // The rows run in order against the same server, and the last must follow the pinned one to show
  // that the earlier trust does not linger. A nullopt means that no file is written.
  const struct {
    const char* what;
    std::optional<std::string> pins_file;
    PortalCertificate expected;
  } cases[] = {
      {"no pins file", std::nullopt, PortalCertificate::Untrusted},
      // A pin the file keeps (its fingerprint is its PEM's), for a certificate the server does
      // not present.
      {"another certificate pinned", pin_file(other_fingerprint, other->certificate_pem), PortalCertificate::Untrusted},
      {"this certificate's fingerprint with another's PEM", pin_file(fingerprint, other->certificate_pem),
       PortalCertificate::Untrusted},
      {"a fingerprint that is not the PEM's", pin_file("AB:CD", own->certificate_pem), PortalCertificate::Untrusted},
      {"this certificate pinned", pin_file(fingerprint, own->certificate_pem), PortalCertificate::Pinned},
      // Asked again after earlier probes: a resumed TLS session must not pass for a trusted one.
      {"no pins file, asked again", std::nullopt, PortalCertificate::Untrusted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous row left. Removing a file that is not there is no error, as happens
    // on the first row.
    std::filesystem::remove(pins);
    if (c.pins_file) testing::write_file(pins, *c.pins_file);
    const auto probed = probe_portal(url);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    // An untrusted certificate must not stop the exchange: the status and reason still come
    // through in every row.
    ASSERT_TRUE(probed->answered()) << probed->unanswered;
    EXPECT_EQ(probed->status, 404U);
    EXPECT_EQ(probed->reason, "Not Found");
    EXPECT_EQ(probed->certificate, c.expected);
    EXPECT_EQ(portal_certificate_name(probed->certificate), c.expected == PortalCertificate::Pinned ? "pinned" : "untrusted");
  }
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
