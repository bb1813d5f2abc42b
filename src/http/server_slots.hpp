#pragma once
// Handles of the running loopback servers and the two process-wide slots that hold them.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

struct LocalPortal {
  std::filesystem::path instance;
  DemoServer server;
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

}  // namespace veskari
