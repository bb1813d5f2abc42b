// The floor for the servers' figures: a server that does nothing but accept, read one
// request, send a fixed answer and close. No owner check, no path check, no file look-up,
// no event loop. What it reaches is what the kernel's own work per answer (accept, the
// bytes through loopback TCP, close) leaves for any server on this machine. A small file
// goes from memory in one call; a larger one as its head, then the body with sendfile from
// a descriptor opened at start, the kernel path the servers take (a copy from memory
// costs more there).
// Usage: veskari_bare_serve FOLDER   (answers /bench/page.html and /bench/photo.png of
// FOLDER/demo; 404 for anything else)
// Prints the address on the first line of standard output; runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t largest_in_memory = 32768;

// One file's answer: the head, with the body after it when the file is small; else the
// descriptor the body is sent from.
struct Fixed {
  std::string bytes;
  int file = -1;
  std::size_t length = 0;
};

Fixed answer_for(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Fixed fixed;
  fixed.bytes = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nAccept-Ranges: bytes\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n"
                "Connection: close\r\n\r\n";
  if (body.size() <= largest_in_memory) {
    fixed.bytes += body;
  } else {
    fixed.file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fixed.length = body.size();
  }
  return fixed;
}

void send_all(int connection, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL | flags);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);  // sendfile to a client that has gone
  const std::string folder = argv[1];
  const Fixed page = answer_for(folder + "/demo/bench/page.html");
  const Fixed photo = answer_for(folder + "/demo/bench/photo.png");
  const Fixed missing{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", -1, 0};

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
      const Fixed* answer = &missing;
      if (line.starts_with("GET /bench/page.html ")) answer = &page;
      else if (line.starts_with("GET /bench/photo.png ")) answer = &photo;
      send_all(connection, answer->bytes, answer->file >= 0 ? MSG_MORE : 0);
      off_t offset = 0;
      while (answer->file >= 0 && static_cast<std::size_t>(offset) < answer->length)
        if (::sendfile(connection, answer->file, &offset, answer->length - static_cast<std::size_t>(offset)) <= 0) break;
    }
    ::close(connection);
  }
}
