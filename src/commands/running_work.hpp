#pragma once
// The long command that is running (a setup or a staging), so that another thread can stop
// it or ask about it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.hpp"

namespace veskari {

class RunningWork {
 public:
  // Held by the command for as long as it works; ends the work when it goes.
  class Scope {
   public:
    Scope(RunningWork& owner, std::shared_ptr<Cancellation> cancellation)
        : owner_(&owner), cancellation_(std::move(cancellation)) {}
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    const Cancellation& cancellation() const { return *cancellation_; }

   private:
    RunningWork* owner_;
    std::shared_ptr<Cancellation> cancellation_;
  };

  // Marks `what` ("setup", "staging") as running until the scope ends. Work that is not
  // `stoppable` can only be waited for.
  Scope begin(std::string_view what, bool stoppable = true);
  // Asks the running work to stop; false when nothing is running or it cannot be stopped
  // (a staging finishes the file it is on).
  bool cancel();
  // What is running, if anything.
  std::optional<std::string> running() const;

 private:
  mutable std::mutex mutex_;
  std::string what_;
  bool stoppable_ = false;
  std::shared_ptr<Cancellation> current_;
};

}  // namespace veskari
