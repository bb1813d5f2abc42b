#pragma once
// Looks inside this process at a running loopback server: its listening socket and the
// names of threads. Both servers run in the test's own process, so /proc/self shows them.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace veskari::testing {

// The descriptor of the socket listening on 127.0.0.1:`port`, or -1.
inline int listener_fd(unsigned port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int listening = 0;
    socklen_t flag_length = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_length) == 0 && listening)
      return fd;
  }
  return -1;
}

// Makes the server's accept fail for good, the way a broken listener would: the loop must
// end by itself and clear `running`. Waits for that.
inline bool break_listener(unsigned port, std::atomic<bool>& running) {
  const int fd = listener_fd(port);
  if (fd < 0 || ::shutdown(fd, SHUT_RDWR) != 0) return false;
  running.wait(true, std::memory_order_acquire);
  return true;
}

inline std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

}  // namespace veskari::testing
