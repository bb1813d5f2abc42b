// Serves a demo folder through start_demo until SIGINT or SIGTERM, so outside load
// generators can measure the demo server as the application runs it.
// Usage: veskari_demo_serve RESOURCE_DIR   (the folder that holds "demo")
// Prints the address on the first line of standard output.
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "http/demo_server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RESOURCE_DIR\n", argv[0]);
    return 2;
  }
  // Blocked before the server thread exists, so only sigwait below ever sees them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  veskari::DemoServers slot;
  auto url = veskari::start_demo(slot, std::filesystem::path(argv[1]));
  if (!url) {
    std::fprintf(stderr, "%s\n", url.error().c_str());
    return 1;
  }
  std::printf("%s\n", url->c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&signals, &received);
  return 0;  // the slot stops the server and waits for its thread
}
