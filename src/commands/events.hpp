#pragma once
// The outlet through which commands narrate to the page: one channel, each event a kind and
// a payload.
#include <functional>
#include <mutex>
#include <string_view>

#include "core/json.hpp"

namespace veskari {

// Events from commands to the page: a kind ("setup", …) and a JSON payload. The shell sets
// the receiver; until then, and after it is cleared, events go nowhere. May be called from
// any thread.
class EventOutlet {
 public:
  using Receiver = std::function<void(std::string_view kind, const OrderedJson& payload)>;
  void connect(Receiver receiver);
  void disconnect();
  void send(std::string_view kind, const OrderedJson& payload) const;

 private:
  mutable std::mutex mutex_;
  Receiver receiver_;
};

}  // namespace veskari
