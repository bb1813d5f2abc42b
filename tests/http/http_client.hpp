#pragma once
// A raw HTTP client for the loopback servers: bytes go out exactly as the test writes them
// and come back exactly as the server wrote them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/fd.hpp"

namespace veskari::testing {

inline unsigned port_of(std::string_view url) {
  // "http://127.0.0.1:PORT/"
  const auto colon = url.rfind(':');
  return static_cast<unsigned>(std::stoul(std::string(url.substr(colon + 1))));
}

class Connection {
 public:
  explicit Connection(unsigned port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("connect failed");
    int one = 1;
    ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  // False when the server has already closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // True when the server closed its side within `wait` (bytes it sent before are kept).
  bool closed_within(std::chrono::milliseconds wait) {
    pollfd entry{fd_.get(), POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[65536];
      const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return true;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // True when the server reset the connection within `wait`; reads nothing, so a full
  // receive buffer stays full meanwhile.
  bool reset_within(std::chrono::milliseconds wait) {
    pollfd entry{fd_.get(), 0, 0};
    return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1 && (entry.revents & (POLLERR | POLLHUP)) != 0;
  }

  // Everything the server sends until it closes (or `wait` passes, which fails the read).
  std::string read_all(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    if (!closed_within(wait)) throw std::runtime_error("server did not close the connection");
    return received_;
  }

  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string received_;
};

struct Response {
  std::string raw;
  std::string status_line;
  std::map<std::string, std::string> headers;  // by name as sent
  std::string head;                            // everything before the empty line, raw
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline Response parse_response(std::string raw) {
  Response response;
  response.raw = raw;
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) throw std::runtime_error("no end of head in: " + raw);
  response.head = raw.substr(0, end);
  response.body = raw.substr(end + 4);
  std::string_view lines(response.head);
  const auto first = lines.find("\r\n");
  response.status_line = std::string(lines.substr(0, first));
  lines = first == std::string_view::npos ? std::string_view() : lines.substr(first + 2);
  while (!lines.empty()) {
    const auto eol = lines.find("\r\n");
    const auto line = lines.substr(0, eol);
    const auto colon = line.find(": ");
    response.headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
    lines = eol == std::string_view::npos ? std::string_view() : lines.substr(eol + 2);
  }
  return response;
}

// One whole exchange with the bytes given.
inline std::string exchange_raw(unsigned port, std::string_view request) {
  Connection connection(port);
  connection.send(request);
  return connection.read_all();
}

inline Response round_trip(unsigned port, std::string_view request) { return parse_response(exchange_raw(port, request)); }

inline Response get(unsigned port, std::string_view target, std::string_view method = "GET") {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\n\r\n";
  return round_trip(port, request);
}

// The exact bytes of an answer written by the responder's common header set; `extra` are
// the lines after Content-Length, each ending in CR LF.
inline std::string expected_answer(std::string_view status_line, std::string_view type, std::string_view body,
                                   bool head_only = false, std::string_view extra = {}) {
  std::string out = "HTTP/1.1 " + std::string(status_line) + "\r\nContent-Type: " + std::string(type) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + std::string(extra) +
                    "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

// The same for a whole file, whose answers also say that ranges may be asked for.
inline std::string expected_file_answer(std::string_view status_line, std::string_view type, std::string_view body,
                                        bool head_only = false) {
  return expected_answer(status_line, type, body, head_only, "Accept-Ranges: bytes\r\n");
}

}  // namespace veskari::testing
