/*
 * Keeps one record of the work in progress under a mutex: begin() fills it, the scope's end clears
 * it, and other threads read it or cancel through the shared cancellation.
 */
#include "commands/running_work.hpp"

namespace veskari {

RunningWork::Scope::~Scope() {
  std::lock_guard lock(owner_->mutex_);
  // A later begin() may have replaced the record; the older scope then leaves it alone.
  if (owner_->current_ == cancellation_) {
    owner_->current_.reset();
    owner_->what_.clear();
  }
}

RunningWork::Scope RunningWork::begin(std::string_view what, bool stoppable) {
  auto cancellation = std::make_shared<Cancellation>();
  std::lock_guard lock(mutex_);
  what_ = what;
  stoppable_ = stoppable;
  current_ = cancellation;
  return Scope(*this, std::move(cancellation));
}

bool RunningWork::cancel() {
  std::lock_guard lock(mutex_);
  if (!current_ || !stoppable_ || current_->cancelled()) return false;
  current_->cancel();
  return true;
}

std::optional<std::string> RunningWork::running() const {
  std::lock_guard lock(mutex_);
  if (!current_) return std::nullopt;
  return what_;
}

}  // namespace veskari
