/*
 * Rebuilds the pages of installations on one background thread, which starts with the first
 * request. Requests and watched import workers go into lists under one mutex, and the thread
 * sleeps in poll until an eventfd or a worker's descriptor wakes it. It then takes one
 * installation at a time, builds it without holding the mutex, and records the outcome before
 * telling the finished callback. Stopping is final: once the flag is set, later requests return
 * without effect.
 */
#include "commands/portal_pages.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"
#include "server_app/contract.hpp"
#include "server_app/installation.hpp"

namespace veskari {
namespace fs = std::filesystem;
namespace {

// The building thread and the tool it starts (which inherits both) yield to everything else.
void lower_own_priority() {
  // On Linux a nice value belongs to a thread, so using the thread's id leaves the rest of the
  // process at its own priority. A failure of either call is ignored and the build goes on.
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  (void)::setpriority(PRIO_PROCESS, thread, 19);
  constexpr int who_process = 1;   // IOPRIO_WHO_PROCESS: a thread's id names the thread
  constexpr int class_idle = 3;    // IOPRIO_CLASS_IDLE: disk time only when nobody else wants it
  constexpr int class_shift = 13;  // IOPRIO_CLASS_SHIFT
  (void)::syscall(SYS_ioprio_set, who_process, static_cast<int>(thread), class_idle << class_shift);
}

}  // namespace

bool is_local_only_installation(const fs::path& installation) {
  const auto config = contract::site_env(installation);
  return env_flag_from_file(config, "LOCAL_MODE") && !url_from_file(config);
}

std::optional<std::int64_t> pages_built_at(const fs::path& installation) {
  struct stat built {};
  if (::stat(contract::journey_index(installation).c_str(), &built) != 0 || !S_ISREG(built.st_mode))
    return std::nullopt;
  return static_cast<std::int64_t>(built.st_mtim.tv_sec);
}

OrderedJson to_json(const PortalPagesState& state) {
  return OrderedJson{{"builtAt", state.built_at ? OrderedJson(*state.built_at) : OrderedJson()},
                     {"building", state.building},
                     {"error", state.error.empty() ? OrderedJson() : OrderedJson(state.error)}};
}

PortalPagesState portal_pages_state(const PortalPages& pages, const fs::path& installation) {
  auto state = pages.state(installation);
  return PortalPagesState{pages_built_at(installation), state.building, std::move(state.error)};
}

OrderedJson to_json(const PortalPagesEvent& event) {
  OrderedJson out{{"type", event.type}, {"instancePath", event.installation.string()}};
  // Merges the state's fields in beside type and instancePath, giving one flat object.
  out.update(to_json(event.state));
  return out;
}

void PortalPages::follow_import(const fs::path& installation, UniqueFd worker_ended) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  followed_.push_back({installation, std::move(worker_ended)});
  start_thread_locked();
  wake();
}

void PortalPages::rebuild(const fs::path& installation) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Only pending_ is checked, not building_: a request made during a build of the same
  // installation must wait for another one, to pick up what changed since that build began. Three
  // such requests leave one entry, so one more build.
  if (std::find(pending_.begin(), pending_.end(), installation) == pending_.end()) pending_.push_back(installation);
  start_thread_locked();
  wake();
}

PortalPages::State PortalPages::state(const fs::path& installation) const {
  std::lock_guard lock(mutex_);
  State state;
  state.building = building_ == installation ||
                   std::find(pending_.begin(), pending_.end(), installation) != pending_.end();
  if (auto found = errors_.find(installation); found != errors_.end()) state.error = found->second;
  return state;
}

void PortalPages::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending_.clear();
    followed_.clear();
    wake();
  }
  // Done after the lock is released, since the building thread needs mutex_ to see stopping_ and
  // leave; joining with it held would deadlock. The callbacks run on that thread, so they must not
  // call stop().
  cancel_.cancel();
  if (thread_.joinable()) thread_.join();
}

void PortalPages::start_thread_locked() {
  if (thread_.joinable()) return;
  // Non-blocking because next() reads it after a poll that a worker's descriptor alone may have
  // ended, when the counter is still zero.
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  thread_ = std::thread([this] { run(); });
  (void)::pthread_setname_np(thread_.native_handle(), "veskari-pages");
}

void PortalPages::wake() const {
  if (!wake_) return;
  const std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

std::optional<fs::path> PortalPages::next() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return std::nullopt;
    // A worker that cannot be watched counts as ended: its pages are built now.
    for (auto it = followed_.begin(); it != followed_.end();) {
      if (it->ended) {
        ++it;
        continue;
      }
      if (std::find(pending_.begin(), pending_.end(), it->installation) == pending_.end())
        pending_.push_back(it->installation);
      it = followed_.erase(it);
    }
    if (!pending_.empty()) {
      building_ = pending_.front();
      pending_.erase(pending_.begin());
      return building_;
    }
    std::vector<pollfd> fds;
    fds.push_back({wake_ ? wake_.get() : -1, POLLIN, 0});
    for (const auto& followed : followed_) fds.push_back({followed.ended.get(), POLLIN, 0});
    // The mutex is free during the wait so that requests can come in. One that arrives before poll
    // begins is not lost: its write leaves the eventfd readable, and poll returns at once.
    lock.unlock();
    const int ready = ::poll(fds.data(), fds.size(), -1);
    lock.lock();
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (wake_) {
      std::uint64_t count = 0;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    // Followed workers are only ever removed here or by stop(), so a descriptor polled above
    // still belongs to the same entry.
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto ended = std::find_if(followed_.begin(), followed_.end(),
                                [&](const Followed& f) { return f.ended.get() == fds[i].fd; });
      // stop() may have emptied the list during the poll.
      if (ended == followed_.end()) continue;
      if (std::find(pending_.begin(), pending_.end(), ended->installation) == pending_.end())
        pending_.push_back(ended->installation);
      followed_.erase(ended);
    }
  }
}

void PortalPages::run() {
  lower_own_priority();
  while (auto installation = next()) {
    if (started_) started_(*installation);
    ProcessWatch watch;
    watch.cancel = &cancel_;
    auto outcome = build_local_site(*installation, watch);
    {
      std::lock_guard lock(mutex_);
      // Cleared before the finished callback, so a state asked for there says building only if
      // another request waits. Once stopping, neither the error nor the callback follows.
      building_.reset();
      if (stopping_) return;
      errors_[*installation] = outcome ? std::string() : outcome.error();
    }
    if (finished_) finished_(*installation, outcome);
  }
}

}  // namespace veskari
