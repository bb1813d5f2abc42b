#pragma once
// The local portal's pages kept up to date: when an import into a local-only installation
// ends (the worker the app started has stopped), its pages are built again with the
// installation's own tool, in the background, at low CPU and I/O priority, one build at a
// time. Builds asked for while one runs are coalesced: at most one more per installation.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace veskari {

// True for an installation that serves only this computer: LOCAL_MODE set in its
// config/site.env and no SITE_URL there. A home server publishes its own pages.
bool is_local_only_installation(const std::filesystem::path& installation);

// When the pages of an installation (as installed_instance answers it) were last built, in
// seconds since the epoch: the time build/site/journey/index.html was written; nothing when
// they never were.
std::optional<std::int64_t> pages_built_at(const std::filesystem::path& installation);

class PortalPages {
 public:
  // What a build ended with, told on the building thread.
  using Finished = std::function<void(const std::filesystem::path& installation,
                                      const std::expected<void, std::string>& outcome)>;
  // Told on the building thread when a build starts.
  using Started = std::function<void(const std::filesystem::path& installation)>;

  PortalPages() = default;
  ~PortalPages() { stop(); }
  PortalPages(const PortalPages&) = delete;
  PortalPages& operator=(const PortalPages&) = delete;

  // Set before the first request.
  void on_started(Started started) { started_ = std::move(started); }
  void on_finished(Finished finished) { finished_ = std::move(finished); }

  // The import worker of `installation` started: its pages are built again once `worker_ended`
  // polls readable (an invalid descriptor: at once).
  void follow_import(const std::filesystem::path& installation, UniqueFd worker_ended);
  // Builds the pages of `installation` again, after the running build if there is one.
  void rebuild(const std::filesystem::path& installation);

  struct State {
    bool building = false;  // a build of it runs or waits
    std::string error;      // why the last build failed; empty after a good one
  };
  State state(const std::filesystem::path& installation) const;

  // Ends a running build (its tool and what it started), forgets what waits and waits for the
  // building thread. Nothing is started afterwards.
  void stop();

 private:
  void start_thread_locked();
  void wake() const;
  void run();
  // Waits for the next installation to build; nothing once stopped.
  std::optional<std::filesystem::path> next();

  struct Followed {
    std::filesystem::path installation;
    UniqueFd ended;
  };

  Started started_;
  Finished finished_;
  mutable std::mutex mutex_;
  std::thread thread_;
  bool stopping_ = false;
  UniqueFd wake_;  // an eventfd: new work, or stop
  std::vector<Followed> followed_;
  std::vector<std::filesystem::path> pending_;  // in the order asked, each once
  std::optional<std::filesystem::path> building_;
  std::map<std::filesystem::path, std::string> errors_;
  Cancellation cancel_;
};

// What the page is told of an installation's pages: {"builtAt": seconds since the epoch or
// null, "building": whether a build of them runs or waits, "error": why the last build
// failed, or null after a good one or none}.
struct PortalPagesState {
  std::optional<std::int64_t> built_at;
  bool building = false;
  std::string error;
};
OrderedJson to_json(const PortalPagesState& state);

// The state of the pages of `installation` (as installed_instance answers it), their builds
// as `pages` knows them.
PortalPagesState portal_pages_state(const PortalPages& pages, const std::filesystem::path& installation);

// A "portal-pages" event: {"type": "started" or "finished", "instancePath", and the fields of
// the state}.
struct PortalPagesEvent {
  std::string_view type;
  std::filesystem::path installation;
  PortalPagesState state;
};
OrderedJson to_json(const PortalPagesEvent& event);

}  // namespace veskari
