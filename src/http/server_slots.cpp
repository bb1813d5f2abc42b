#include "http/server_slots.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "core/os_error.hpp"
#include "core/translation.hpp"

namespace veskari {
namespace {

// The ports of the servers that listen now (a server's port is counted while its thread
// serves) and of those that have stopped, for the life of the process.
struct LoopbackPorts {
  std::mutex mutex;
  // A multiset, because a port can be counted twice for a moment: the body has closed its
  // listener, the system gives the port to a new server, and the old thread has not yet reached
  // listening_on(port, false).
  std::multiset<unsigned> listening;
  std::set<unsigned> held;
};

LoopbackPorts& loopback_ports() {
  static LoopbackPorts ports;
  return ports;
}

void listening_on(unsigned port, bool now) {
  auto& ports = loopback_ports();
  std::lock_guard lock(ports.mutex);
  if (now) {
    ports.listening.insert(port);
    ports.held.insert(port);
  } else if (auto it = ports.listening.find(port); it != ports.listening.end()) {
    // Erasing through the iterator takes out one entry; erasing by value would also drop a newer
    // server's entry for the same port.
    ports.listening.erase(it);
  }
}

}  // namespace

LoopbackPort loopback_port_state(unsigned port) {
  auto& ports = loopback_ports();
  std::lock_guard lock(ports.mutex);
  // Asked first, since `held` contains the listening ports as well.
  if (ports.listening.contains(port)) return LoopbackPort::ours;
  return ports.held.contains(port) ? LoopbackPort::was_ours : LoopbackPort::never_ours;
}

DemoServer& DemoServer::operator=(DemoServer&& other) noexcept {
  if (this != &other) {
    // The old thread has to be joined before `thread` is overwritten: assigning to a joinable
    // std::thread ends the process.
    release();
    url = std::move(other.url);
    stop = std::move(other.stop);
    running = std::move(other.running);
    thread = std::move(other.thread);
  }
  return *this;
}

void DemoServer::release() noexcept {
  // `stop` is null in a default-made or moved-from handle. After a join the thread is no longer
  // joinable, so a second call does nothing more.
  if (stop) stop->store(true, std::memory_order_release);
  if (thread.joinable()) thread.join();
}

std::expected<LoopbackListener, std::string> bind_loopback_listener(const ServerTexts& texts) {
  auto failed = [](const char* sentence) {
    return std::unexpected(fill(_(sentence), {{"error", os_error_text(errno)}}));
  };
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return failed(texts.start_failed);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0)
    return failed(texts.start_failed);
  // `address` still holds port 0 from the bind; getsockname writes the chosen port into it, in
  // network byte order.
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return failed(texts.address_failed);
  const unsigned port = ntohs(address.sin_port);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  return LoopbackListener{std::move(listener), std::move(url), port};
}

std::expected<DemoServer, std::string> start_server_thread(LoopbackListener listener, const ServerTexts& texts,
                                                           ServeBody body) {
  DemoServer server;
  server.url = std::move(listener.url);
  server.stop = std::make_shared<std::atomic<bool>>(false);
  server.running = std::make_shared<std::atomic<bool>>(true);
  const unsigned port = listener.port;
  // Entered before the thread exists. A body that ended at once could otherwise take the port out
  // before it was put in, and it would count as listening from then on.
  listening_on(port, true);
  try {
    server.thread = std::thread(
        [socket = std::move(listener.socket), stop = server.stop, running = server.running, port,
         body = std::move(body)]() mutable {
          // An exception leaving a thread's function would end the process, and the steps after
          // the body have to run in either case.
          try {
            body(std::move(socket), *stop);
          } catch (...) {
            // The loop is over either way; all that is left is to say so.
          }
          listening_on(port, false);
          // Cleared after the port is taken out, so whoever sees is_running() turn false no longer
          // finds this server's entry among the listening ports.
          running->store(false, std::memory_order_release);
          running->notify_all();
        });
  } catch (const std::system_error& error) {
    listening_on(port, false);
    return std::unexpected(fill(_(texts.start_failed), {{"error", os_error_text(error.code())}}));
  }
  // Named from here rather than from inside, so the name is in place before anyone can see
  // the thread. Linux keeps 15 bytes of a thread name.
  char name[16] = {};
  // At most 15 bytes are copied into the zeroed array, so the last byte stays as the terminator.
  std::strncpy(name, texts.thread_name, sizeof name - 1);
  (void)::pthread_setname_np(server.thread.native_handle(), name);
  return server;
}

}  // namespace veskari
