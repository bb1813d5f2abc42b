/*
 * Passes events to one replaceable receiver, with a mutex held so that disconnect returns only
 * after a running send has finished.
 */
#include "commands/events.hpp"

#include <utility>

namespace veskari {

void EventOutlet::connect(Receiver receiver) {
  std::lock_guard lock(mutex_);
  receiver_ = std::move(receiver);
}

void EventOutlet::disconnect() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

// The receiver runs under the lock, so it must not call back into this outlet.
void EventOutlet::send(std::string_view kind, const OrderedJson& payload) const {
  std::lock_guard lock(mutex_);
  if (receiver_) receiver_(kind, payload);
}

}  // namespace veskari
