#include "http/server_slots.hpp"

namespace veskari {

DemoServer& DemoServer::operator=(DemoServer&& other) noexcept {
  if (this != &other) {
    release();
    url = std::move(other.url);
    stop = std::move(other.stop);
    running = std::move(other.running);
    thread = std::move(other.thread);
  }
  return *this;
}

void DemoServer::release() noexcept {
  if (stop) stop->store(true, std::memory_order_release);
  if (thread.joinable()) thread.join();
}

}  // namespace veskari
