// The floor for the servers' figures: a server that does nothing but accept, read one
// request, write a fixed answer from memory in one call and close. No owner check, no
// path check, no file look-up. What it reaches is what the kernel's own work per answer
// (accept, the copy through loopback TCP, close) leaves for any server on this machine.
// Usage: veskari_bare_serve FOLDER   (answers /bench/page.html and /bench/photo.png of
// FOLDER/demo, read once at start; 404 for anything else)
// Prints the address on the first line of standard output; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string answer_for(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
         "Connection: close\r\n\r\n" +
         body;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string page = answer_for(folder + "/demo/bench/page.html");
  const std::string photo = answer_for(folder + "/demo/bench/photo.png");
  constexpr std::string_view missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1024) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(ntohs(address.sin_port)));
  std::fflush(stdout);
  char request[4096];
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const ssize_t got = ::recv(connection, request, sizeof request, 0);
    if (got > 0) {
      const std::string_view line(request, static_cast<std::size_t>(got));
      std::string_view answer = missing;
      if (line.starts_with("GET /bench/page.html ")) answer = page;
      else if (line.starts_with("GET /bench/photo.png ")) answer = photo;
      std::size_t sent = 0;
      while (sent < answer.size()) {
        const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
    ::close(connection);
  }
}
