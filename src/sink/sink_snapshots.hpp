#pragma once
// Answering the import monitor's poll without starting the Sink script every second. What a
// snapshot is read from is watched through inotify, and "status" runs again only when some of
// it changed, while a worker runs, after a command changed the Sink, and at least once per
// refresh period; otherwise the poll gets the last snapshot.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/fd.hpp"
#include "core/json.hpp"

namespace veskari {

// Change notifications for the folders a Sink snapshot is made from: the installation's
// config/ (site.env names the Sink), scripts/ (the script itself), local/state/ (the queue,
// the worker's pid file and log) and every folder of the Sink, links not followed. A folder
// that does not exist yet is watched through its nearest existing parent, which sees it made.
class SinkWatch {
 public:
  // At most this many Sink folders are watched; a deeper Sink is not cached at all.
  static constexpr std::size_t max_sink_folders = 4096;

  // Fails with the system's text when no inotify instance can be made.
  static std::expected<SinkWatch, std::string> open();

  // Places the watches for `installation` and its Sink folder `sink` (nothing: not known yet)
  // and drops those no longer needed. True when everything a snapshot depends on is watched
  // now; false when the Sink is unknown, has too many folders, or the system's limit of
  // watches was reached.
  bool follow(const std::filesystem::path& installation, const std::optional<std::filesystem::path>& sink);

  // True when something changed in a watched folder since the last call, or when the kernel
  // dropped notifications because too many came at once. Never blocks.
  bool changed();

 private:
  explicit SinkWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  // Adds one watch; false only when the system refused it for lack of room.
  bool add(const std::filesystem::path& folder, std::set<int>& placed);

  UniqueFd fd_;
  std::set<int> watches_;
};

// The "status" snapshot of one installation at a time, kept between polls.
class SinkSnapshots {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit SinkSnapshots(std::chrono::steady_clock::duration refresh = std::chrono::seconds(30),
                         Clock now = [] { return std::chrono::steady_clock::now(); });

  // The snapshot of the installation folder `installation` (as installed_instance answers
  // it), keys in ascending byte order at every level. The script runs when there is no kept
  // snapshot of this installation, when a watched folder changed, when the kept one shows a
  // worker or a running batch, after invalidate(), when `refresh` has passed since the last
  // run, and on every call when the watches cannot cover the snapshot (then nothing is
  // gained, and nothing is stale either). Fails as sink_json does; a failure is not kept.
  std::expected<OrderedJson, std::string> status(const std::filesystem::path& installation);

  // The next status runs the script: for the commands that change the Sink themselves.
  void invalidate();

 private:
  std::expected<OrderedJson, std::string> run(const std::filesystem::path& installation);

  const std::chrono::steady_clock::duration refresh_;
  const Clock now_;
  std::mutex mutex_;
  std::filesystem::path installation_;
  std::optional<SinkWatch> watch_;
  std::optional<std::filesystem::path> sink_;
  std::optional<Json> snapshot_;
  std::chrono::steady_clock::time_point ran_at_{};
  bool covered_ = false;
  bool stale_ = true;
};

}  // namespace veskari
