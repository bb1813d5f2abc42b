#pragma once
// Handles of the running loopback servers, the two process-wide slots that hold them, and
// the steps both start commands share: binding the listener and starting the named thread.
#include <atomic>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/fd.hpp"

namespace veskari {

// One running loopback server: its address, the two flags it shares with its serving
// thread, and that thread. Destroying the handle stops the server and waits for the thread.
struct DemoServer {
  std::string url;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> running;
  std::thread thread;

  DemoServer() = default;
  DemoServer(DemoServer&&) noexcept = default;
  DemoServer& operator=(DemoServer&& other) noexcept;
  DemoServer(const DemoServer&) = delete;
  DemoServer& operator=(const DemoServer&) = delete;
  ~DemoServer() { release(); }

  bool is_running() const { return running && running->load(std::memory_order_acquire); }
  // Sets `stop` and waits for the serving thread; returns at once when it has ended.
  void release() noexcept;
};

class LocalPortalServing;

struct LocalPortal {
  std::filesystem::path instance;
  DemoServer server;
  // What it serves, shared with its serving thread, so a build can hand it the new pages.
  std::shared_ptr<LocalPortalServing> serving;
};

// A lock around at most one running server. A holder that fails part-way marks it damaged;
// a damaged slot is reported by the start commands, not repaired.
template <class T>
struct SharedSlot {
  std::mutex mutex;
  std::optional<T> value;
  bool damaged = false;
};

using DemoServers = SharedSlot<DemoServer>;
using LocalPortals = SharedSlot<LocalPortal>;

// Holds a slot's lock for one start command. Left by an exception, the command stopped
// half-way and the slot is marked damaged.
template <class T>
class SlotLock {
 public:
  explicit SlotLock(SharedSlot<T>& slot) : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  ~SlotLock() {
    if (std::uncaught_exceptions() > exceptions_) slot_.damaged = true;
  }
  SharedSlot<T>* operator->() const { return &slot_; }

 private:
  SharedSlot<T>& slot_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

// The failure texts of one server kind ("Could not start the local demo: {error}" and so on),
// marked with N_ where they are written and translated when they are answered, the system's
// words for the error in {error}.
struct ServerTexts {
  const char* start_failed;    // a failed bind or thread start
  const char* address_failed;  // an unreadable listening address
  const char* thread_name;
};

struct LoopbackListener {
  UniqueFd socket;
  std::string url;  // "http://127.0.0.1:PORT/"
  unsigned port = 0;
};

// Whether a port of 127.0.0.1 is one of this program's servers': listening now, held earlier in
// this run and given up (another program may have it now), or never ours.
enum class LoopbackPort { ours, was_ours, never_ours };
LoopbackPort loopback_port_state(unsigned port);

// A listener on 127.0.0.1 with a port the system picks, and its address.
std::expected<LoopbackListener, std::string> bind_loopback_listener(const ServerTexts& texts);

// The accept loop a server thread runs; it owns the listener and returns when the loop ends.
using ServeBody = std::function<void(UniqueFd listener, const std::atomic<bool>& stop)>;

// Starts the named serving thread: it runs `body` and then clears `running`.
std::expected<DemoServer, std::string> start_server_thread(LoopbackListener listener, const ServerTexts& texts,
                                                           ServeBody body);

}  // namespace veskari
