#include "sink/sink_snapshots.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "server_app/contract.hpp"
#include "sink/sink.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// Everything that changes what a folder holds or what its files say. Opening, reading and
// closing are left out, writers' closes too (each write has told already): the script's
// "status" does only those, so its own runs never count as changes.
constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// `path` when it is a folder, else the nearest folder above it (at worst the root).
fs::path nearest_folder(fs::path path) {
  std::error_code ec;
  while (!fs::is_directory(path, ec) && path.has_relative_path()) path = path.parent_path();
  return path;
}

// The page's notion of a count or flag that is set: anything but absence, null, 0 and false.
bool is_set(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return true;
}

// A worker at work changes the snapshot by the second (progress, estimates) and through a
// lock that no notification reports: such a snapshot is never kept.
bool shows_work(const Json& snapshot) {
  if (is_set(snapshot, "worker_running")) return true;
  auto summary = snapshot.is_object() ? snapshot.find("summary") : snapshot.end();
  return summary != snapshot.end() && is_set(*summary, "running");
}

// The Sink folder a snapshot names, taken inside the installation unless absolute. Nothing
// when it names none, or names it in a form with U+FFFD, which stood in for bytes of the real
// name that were not UTF-8 and so cannot be found again.
std::optional<fs::path> named_sink(const fs::path& installation, const Json& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  auto found = snapshot.find("sink_path");
  if (found == snapshot.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty() || text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
  return installation / fs::path(text);
}

}  // namespace

std::expected<SinkWatch, std::string> SinkWatch::open() {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return std::unexpected(fill(_("Could not watch the Sink: {error}"), {{"error", os_error_text(errno)}}));
  return SinkWatch(std::move(fd));
}

bool SinkWatch::add(const fs::path& folder, std::set<int>& placed) {
  const int wd = ::inotify_add_watch(fd_.get(), folder.c_str(), watched_events);
  if (wd >= 0) {
    placed.insert(wd);
    return true;
  }
  // A folder gone since it was listed shows as a change in its parent; one we may not read
  // is one the script cannot read either. Only a lack of room leaves a change unseen.
  return errno != ENOSPC && errno != ENOMEM;
}

bool SinkWatch::follow(const fs::path& installation, const std::optional<fs::path>& sink) {
  std::set<int> placed;
  bool room = true;
  for (const auto& folder : {installation / "config", contract::scripts_dir(installation), contract::state_dir(installation)})
    room = add(nearest_folder(folder), placed) && room;

  bool covered = sink.has_value();
  std::error_code ec;
  if (sink && fs::is_directory(*sink, ec)) {
    room = add(*sink, placed) && room;
    std::size_t folders = 1;
    // Links are not followed, as the script does not follow them.
    fs::recursive_directory_iterator entry(*sink, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
      if (entry->symlink_status(ec).type() != fs::file_type::directory) continue;
      if (++folders > max_sink_folders) {
        covered = false;
        break;
      }
      room = add(entry->path(), placed) && room;
    }
    // A folder that vanished half-way through the walk: the next call walks again.
    if (ec) covered = false;
  } else if (sink) {
    room = add(nearest_folder(*sink), placed) && room;
  }

  for (int wd : watches_)
    if (!placed.contains(wd)) ::inotify_rm_watch(fd_.get(), wd);
  watches_ = std::move(placed);
  return covered && room;
}

bool SinkWatch::changed() {
  bool any = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    // Anything else: no telling what was missed.
    if (got <= 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        any = true;
        continue;
      }
      auto found = watches_.find(event->wd);
      // A watch given up in follow(), saying its last words.
      if (found == watches_.end()) continue;
      if (event->mask & IN_IGNORED) watches_.erase(found);
      any = true;
    }
  }
  return any;
}

SinkSnapshots::SinkSnapshots(std::chrono::steady_clock::duration refresh, Clock now)
    : refresh_(refresh), now_(std::move(now)) {}

void SinkSnapshots::invalidate() {
  std::lock_guard lock(mutex_);
  stale_ = true;
}

std::expected<OrderedJson, std::string> SinkSnapshots::status(const fs::path& installation) {
  std::lock_guard lock(mutex_);
  if (installation != installation_) {
    installation_ = installation;
    watch_.reset();
    sink_.reset();
    snapshot_.reset();
    covered_ = false;
    stale_ = true;
  }
  if (!watch_) {
    // Without inotify every call runs the script, as if nothing were kept.
    if (auto opened = SinkWatch::open()) watch_.emplace(std::move(*opened));
  }
  // Read even when the script runs anyway, so that what happened before this run is not
  // taken for a change after it.
  const bool changed = !watch_ || watch_->changed();
  if (snapshot_ && covered_ && !stale_ && !changed && !shows_work(*snapshot_) && now_() - ran_at_ < refresh_) {
    return to_ordered(*snapshot_);
  }
  return run(installation);
}

std::expected<OrderedJson, std::string> SinkSnapshots::run(const fs::path& installation) {
  stale_ = false;
  // The watches are in place before the script reads, so whatever changes while it runs
  // shows at the next call.
  covered_ = watch_ && watch_->follow(installation, sink_);
  ran_at_ = now_();
  auto answer = sink_json(installation, contract::sink_status_report);
  if (!answer) {
    snapshot_.reset();
    return std::unexpected(answer.error());
  }
  auto sink = named_sink(installation, *answer);
  if (sink != sink_) {
    // The script read a Sink that was not watched while it ran: it is read once more.
    sink_ = std::move(sink);
    if (watch_) watch_->follow(installation, sink_);
    stale_ = true;
  }
  snapshot_ = std::move(*answer);
  return to_ordered(*snapshot_);
}

}  // namespace veskari
