/*
 * Watches the user's folders and brings their new files into an installation's Sink once they have
 * stopped changing. Public calls change the stored list and the shared statuses under mutex_, then
 * post the rest as a request; a single worker thread, started by the first call that needs it,
 * runs those requests in order and owns the live folders without a lock. A file goes from a tree
 * change or a full look through into pending, waits there for its quiet period, is staged in
 * rounds, and is then marked as seen so that it is not taken twice. The worker sleeps in poll
 * until a request, a tree change or the nearest deadline wakes it. Whatever it learns reaches
 * other threads through publish, which copies a folder's status into the shared list, and through
 * events.
 */
#include "watch/folder_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "record/content_key.hpp"
#include "record/indexer.hpp"
#include "server_app/installation.hpp"
#include "sink/import_record_service.hpp"
#include "sink/sink.hpp"
#include "sink/staging.hpp"
#include "watch/seen_files.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Wall clock time, because it is shown to the user as the time of the last import. Deadlines use
// the steady Clock instead, so that setting the system time does not move them.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Size and modification time in nanoseconds, by which a file counts as unchanged: 2 s and 5 ns
// become 2000000005. lstat does not follow links, so a symbolic link, like a folder or a file that
// is gone, has no stamp and is passed over by the callers.
std::optional<FileStamp> stamp_of(const fs::path& path, struct stat* out = nullptr) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (out) *out = info;
  return FileStamp{static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Whether some process still has the file open for writing: a read lease is refused then. A
// file system without leases answers something else, and the quiet period alone decides.
bool open_for_writing(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO, and O_NOFOLLOW
  // refuses a link put in the file's place.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!file) return false;
  // A read lease is granted only while nobody has the file open for writing. It is given back at
  // once, since a program opening the file to write would otherwise have to wait for the lease to
  // be broken.
  if (::fcntl(file.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(file.get(), F_SETLEASE, F_UNLCK);
    return false;
  }
  // Only these two errors mean that the file is in use. Any other, such as a lease refused on a
  // file of another user, answers false so that the import is not held up for good.
  return errno == EAGAIN || errno == EBUSY;
}

// Device and inode, which name the folder whatever path leads to it. Here stat follows links,
// unlike stamp_of, so a linked installation folder is recognised by its target.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// The last component, or the whole path where that is empty: "/data/scans" gives "scans", while
// "/" stays "/".
std::string folder_name(const fs::path& path) {
  const auto name = path.filename().string();
  return lossy_utf8(name.empty() ? path.string() : name);
}

// Translated where it is answered.
constexpr const char* not_watched = N_("This folder is not watched.");

}  // namespace

// Paths are bytes and need not be valid UTF-8, so they pass through lossy_utf8 before they become
// JSON. The name goes in as it is, because folder_name has converted it already.
OrderedJson to_json(const WatchedFolderStatus& status) {
  auto optional_text = [](const std::optional<std::string>& text) {
    return text ? OrderedJson(lossy_utf8(*text)) : OrderedJson(nullptr);
  };
  // Stays null until a first round of an import has ended, so the counts are not shown as zeros
  // before there was one.
  OrderedJson last = nullptr;
  if (status.last_import_at)
    last = OrderedJson{{"at", *status.last_import_at}, {"added", status.last_added}, {"already", status.last_already}};
  return OrderedJson{{"id", status.id},
                     {"path", lossy_utf8(status.path)},
                     {"name", status.name},
                     {"installation", lossy_utf8(status.installation)},
                     {"state", status.state},
                     {"pausedBy", optional_text(status.paused_by)},
                     {"pauseReason", optional_text(status.pause_reason)},
                     {"done", status.done},
                     {"total", status.total},
                     {"lastImport", std::move(last)},
                     {"limited", status.limited},
                     {"offer", status.offer ? OrderedJson(*status.offer) : OrderedJson(nullptr)},
                     {"error", optional_text(status.error)}};
}

OrderedJson to_json(const WatchedFoldersView& view) {
  OrderedJson folders = OrderedJson::array();
  for (const auto& folder : view.folders) folders.push_back(to_json(folder));
  return OrderedJson{{"folders", std::move(folders)},
                     {"notice", view.notice ? OrderedJson(lossy_utf8(*view.notice)) : OrderedJson(nullptr)}};
}

// A folder as the worker sees it. Watched ones live in folders_ and are touched on the worker
// thread alone, hence without a lock; a one-time import uses a local one that is not in folders_
// and has no tree.
struct FolderWatcher::Folder {
  WatchedFolder settings;
  record::SourceKind kind = record::SourceKind::Watched;  // how the record names its imports
  std::string label;                                      // and by which name
  bool remembers = true;  // false for a one-time import: nothing is kept
  std::unique_ptr<TreeWatch> tree;
  SeenFiles seen;
  struct Pending {
    FileStamp stamp;
    Clock::time_point due;
  };
  // Files waiting to be imported, by path below the folder, with the stamp they had when last
  // looked at and the time from which they may go in.
  std::map<std::string, Pending> pending;
  bool missing = false;
  bool told_missing = false;
  bool told_limited = false;
  // Stays set until the tree could be opened, so a folder paused or missing before its first count
  // is still counted later.
  bool needs_count = false;     // a new folder: its files are counted, not imported
  Clock::time_point next_check{};
  Clock::time_point next_rescan{};
  std::optional<FileIdentity> excluded;  // the installation's own folder
  // The worker's own copy, changed freely between calls; others see it once publish has copied it
  // to statuses_.
  WatchedFolderStatus status;
};

// How a tree imported once stands, as its "device" event.
OrderedJson FolderWatcher::device_event(const Folder& device, const char* state) {
  const auto& status = device.status;
  return OrderedJson{{"type", "device"},
                     {"path", lossy_utf8(device.settings.path.string())},
                     {"state", state},
                     {"done", status.done},
                     {"total", status.total},
                     {"added", status.last_added},
                     {"already", status.last_already},
                     {"error", status.error ? OrderedJson(lossy_utf8(*status.error)) : OrderedJson(nullptr)}};
}

FolderWatcher::FolderWatcher(ImportRecordService* service) : service_(service) {}

// stopping_ is set before the worker is woken, so that it finds the flag when poll returns. stop_
// is cancelled as well because the worker may be busy in an import rather than in poll. The join
// comes last, since the worker uses the members until it ends.
FolderWatcher::~FolderWatcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_.cancel();
  if (wake_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

// Ignored once the watcher has started: the worker reads options_ without the lock, so it must not
// change under it.
void FolderWatcher::set_options(WatcherOptions options) {
  std::lock_guard lock(mutex_);
  if (!started_) options_ = std::move(options);
}

void FolderWatcher::set_report(Report report) {
  std::lock_guard lock(mutex_);
  if (!started_) report_ = std::move(report);
}

// Ignored after the start for the same reason as the options: import_files calls imported_ without
// the lock.
void FolderWatcher::set_imported(Imported imported) {
  std::lock_guard lock(mutex_);
  if (!started_) imported_ = std::move(imported);
}

bool FolderWatcher::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// Safe to call again: every call after the first returns at once, as does one made while the
// watcher is being destroyed. The settings are read here, on the caller's thread, so statuses
// exist before the worker has opened a single tree.
void FolderWatcher::start() {
  std::optional<std::string> notice;
  std::vector<WatchedFolder> initial;
  {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    started_ = true;
    if (!options_.settings_file) options_.settings_file = watched_folders_file();
    if (options_.settings_file) {
      auto list = read_watched_folders(*options_.settings_file);
      list_ = std::move(list.folders);
      notice = notice_ = std::move(list.notice);
    }
    budget_.cap = options_.watch_limit;
    // Made before the thread, which polls it, and before any request can be posted. A wake written
    // before the worker first polls is kept in the counter and not lost.
    wake_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    for (const auto& folder : list_) {
      WatchedFolderStatus status;
      status.id = folder.id;
      status.path = folder.path.string();
      status.name = folder_name(folder.path);
      status.installation = folder.installation.string();
      status.state = folder.paused ? "paused" : "watching";
      if (folder.paused) status.paused_by = "user";
      statuses_.push_back(std::move(status));
    }
    // The list as read: what is added from here on comes as a request.
    initial = list_;
  }
  // Told after the lock is released, because tell takes mutex_ itself.
  if (notice) tell_notice("", *notice);
  thread_ = std::thread([this, initial = std::move(initial)] { run(initial); });
}

std::vector<WatchedFolderStatus> FolderWatcher::folders() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

std::optional<std::string> FolderWatcher::notice() const {
  std::lock_guard lock(mutex_);
  return notice_;
}

WatchedFoldersView FolderWatcher::view() {
  start();
  std::lock_guard lock(mutex_);
  return WatchedFoldersView{statuses_, notice_};
}

// Queues work for the worker thread and wakes it. It locks mutex_, so it must be called without
// that lock held; the request is in the queue before the wake is written, so a woken worker finds
// it.
void FolderWatcher::post(std::function<void()> request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    ++requests_posted_;
  }
  if (wake_) {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

void FolderWatcher::wait_for_requests() {
  std::unique_lock lock(mutex_);
  // Waits for what was posted up to now, not for later requests: with 5 posted and 3 handled it
  // returns at 5, even if a sixth has come in. Called from the worker itself, in a report for
  // instance, it could wait for itself without end.
  const std::size_t target = requests_posted_;
  handled_.wait(lock, [&] { return stopping_ || !started_ || requests_handled_ >= target; });
}

// The caller holds mutex_, as list_ is read here. Callers change list_ first and undo the change
// when this fails, so that a refused write is reported and not kept in memory.
std::expected<void, std::string> FolderWatcher::save_list() {
  if (!options_.settings_file)
    return std::unexpected(std::string(_("Could not find this user's configuration folder.")));
  return write_watched_folders(*options_.settings_file, list_);
}

std::expected<WatchedFolderStatus, std::string> FolderWatcher::add(const fs::path& folder, const fs::path& installation) {
  start();
  if (folder.empty()) return std::unexpected(std::string(_("Choose a folder to watch.")));
  const std::string shown = lossy_utf8(folder.string());
  if (!is_valid_utf8(folder.string()))
    return std::unexpected(std::string(_("This folder's name cannot be used here; choose another folder.")));
  std::error_code error;
  // Links and ".." are resolved before the comparisons below, so one folder reached by two paths
  // is recognised as the same.
  const fs::path canonical = fs::canonical(folder, error);
  const auto unreadable = [&shown](const std::string& why) {
    return std::unexpected(fill(_("Could not read {folder}: {error}"), {{"folder", shown}, {"error", why}}));
  };
  if (error) return unreadable(os_error_text(error));
  if (!fs::is_directory(canonical, error)) return unreadable(os_error_text(ENOTDIR));
  auto checked = installed_instance(installation.string());
  if (!checked) return std::unexpected(checked.error());
  const fs::path own = *checked;
  // The installation's own folders (the Sink among them) would feed themselves.
  const auto [mine, inside] = std::mismatch(own.begin(), own.end(), canonical.begin(), canonical.end());
  if (mine == own.end())
    return std::unexpected(
        fill(_("{folder} belongs to the Veskari installation; choose a folder of your own."), {{"folder", shown}}));
  (void)inside;

  WatchedFolder watched{new_watched_folder_id(), canonical, own, false};
  WatchedFolderStatus status;
  {
    std::lock_guard lock(mutex_);
    if (std::any_of(list_.begin(), list_.end(), [&](const WatchedFolder& known) { return known.path == canonical; }))
      return std::unexpected(fill(_("{folder} is watched already."), {{"folder", lossy_utf8(canonical.string())}}));
    list_.push_back(watched);
    if (auto saved = save_list(); !saved) {
      list_.pop_back();
      return std::unexpected(saved.error());
    }
    status.id = watched.id;
    status.path = canonical.string();
    status.name = folder_name(canonical);
    status.installation = own.string();
    status.state = "counting";
    statuses_.push_back(status);
  }
  // Runs on the worker after the lock is released. Should the folder be removed before its turn,
  // publish finds no status for it and stays silent, and the removal queued behind this request
  // drops it again.
  post([this, watched, status] {
    auto added = std::make_unique<Folder>();
    added->settings = watched;
    added->needs_count = true;
    folders_.push_back(std::move(added));
    Folder& made = *folders_.back();
    made.status = status;
    made.label = made.status.name;
    made.excluded = identity_of(made.settings.installation);
    made.seen = SeenFiles::load(seen_file(made.settings.id));
    activate(made);
  });
  return status;
}

// The new setting is stored at once, but the tree is closed or opened later, by the worker. During
// an import that happens between two rounds.
std::expected<WatchedFolderStatus, std::string> FolderWatcher::set_paused(const std::string& id, bool paused) {
  start();
  WatchedFolderStatus status;
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(list_.begin(), list_.end(), [&](const WatchedFolder& folder) { return folder.id == id; });
    if (found == list_.end()) return std::unexpected(std::string(_(not_watched)));
    found->paused = paused;
    if (auto saved = save_list(); !saved) {
      found->paused = !paused;
      return std::unexpected(saved.error());
    }
    for (const auto& known : statuses_)
      if (known.id == id) status = known;
  }
  post([this, id, paused] {
    Folder* folder = find(id);
    if (!folder) return;
    folder->settings.paused = paused;
    // Closed first, because activate leaves an open tree as it is. Opening it anew compares all
    // files with seen, which finds what arrived during a pause.
    deactivate(*folder);
    activate(*folder);
  });
  return status;
}

std::expected<void, std::string> FolderWatcher::remove(const std::string& id) {
  start();
  {
    std::lock_guard lock(mutex_);
    auto found = std::find_if(list_.begin(), list_.end(), [&](const WatchedFolder& folder) { return folder.id == id; });
    if (found == list_.end()) return std::unexpected(std::string(_(not_watched)));
    const WatchedFolder kept = *found;
    list_.erase(found);
    if (auto saved = save_list(); !saved) {
      list_.insert(list_.begin(), kept);
      return std::unexpected(saved.error());
    }
    // Gone from the shared list at once, so folders() no longer shows it while the worker may
    // still be in the middle of a round; publish then has nothing to update.
    std::erase_if(statuses_, [&](const WatchedFolderStatus& status) { return status.id == id; });
  }
  post([this, id] {
    // This can destroy the folder that import_files is working on, as requests run between its
    // rounds. It looks the id up again afterwards for that reason.
    std::erase_if(folders_, [&](const std::unique_ptr<Folder>& folder) { return folder->settings.id == id; });
    std::error_code ignored;
    fs::remove(seen_file(id), ignored);
    tell(OrderedJson{{"type", "removed"}, {"id", id}});
  });
  return {};
}

// Takes up the offer made by count_existing. With seen emptied, no file matches any more, so
// opening the tree again puts the existing files into pending like new ones. For a paused folder
// that happens when it is resumed.
std::expected<void, std::string> FolderWatcher::import_existing(const std::string& id) {
  start();
  {
    std::lock_guard lock(mutex_);
    if (std::none_of(list_.begin(), list_.end(), [&](const WatchedFolder& folder) { return folder.id == id; }))
      return std::unexpected(std::string(_(not_watched)));
  }
  post([this, id] {
    Folder* folder = find(id);
    if (!folder) return;
    folder->status.offer.reset();
    folder->seen.clear();
    deactivate(*folder);
    activate(*folder);
  });
  return {};
}

// Pauses on top of each folder's own setting, which stays untouched, and is not written to the
// settings file. paused_all_ is read and set on the worker only.
void FolderWatcher::pause_all(const std::string& reason) {
  start();
  post([this, reason] {
    paused_all_ = true;
    pause_all_reason_ = reason;
    for (auto& folder : folders_) {
      deactivate(*folder);
      activate(*folder);
    }
  });
}

void FolderWatcher::resume_all() {
  start();
  post([this] {
    if (!paused_all_) return;
    paused_all_ = false;
    // Paused folders have no tree, so activate is enough to open them. One the user paused by
    // itself stays paused and is shown as "user" again.
    for (auto& folder : folders_) activate(*folder);
  });
}

void FolderWatcher::import_once(const fs::path& tree, const fs::path& installation, const std::string& label) {
  start();
  post([this, tree, installation, label] { run_device_import(tree, installation, label); });
}

// For the worker only. The pointer holds until a request removes the folder, so it must not be
// kept across run_requests.
FolderWatcher::Folder* FolderWatcher::find(const std::string& id) {
  for (auto& folder : folders_)
    if (folder->settings.id == id) return folder.get();
  return nullptr;
}

fs::path FolderWatcher::seen_file(const std::string& id) const { return options_.state_folder / (id + ".seen"); }

// The report is copied under the lock and called without it, so it may call back into folders() or
// post a request without a deadlock. It runs on the calling thread, mostly the worker.
void FolderWatcher::tell(const OrderedJson& event) const {
  Report report;
  {
    std::lock_guard lock(mutex_);
    report = report_;
  }
  if (report) report(event);
}

void FolderWatcher::tell_notice(const std::string& id, const std::string& message) const {
  tell(OrderedJson{{"type", "notice"}, {"id", id.empty() ? OrderedJson(nullptr) : OrderedJson(id)}, {"message", message}});
}

// Copies the worker's status to the shared list and sends an event only if something differs, so
// repeated calls cost no events. A one-time import has no entry there and reports through device
// events.
void FolderWatcher::publish(Folder& folder) {
  if (!folder.remembers) return;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    for (auto& status : statuses_) {
      if (status.id != folder.settings.id) continue;
      changed = status != folder.status;
      status = folder.status;
    }
  }
  if (changed) tell(OrderedJson{{"type", "folder"}, {"folder", to_json(folder.status)}});
}

// Closes the tree and forgets the waiting files, but keeps seen. Nothing is lost by that: a
// waiting file is not marked yet, so the next activate finds it again.
void FolderWatcher::deactivate(Folder& folder) {
  folder.tree.reset();
  folder.pending.clear();
}

// Opens the folder's tree and compares what is there with what it held, unless it is paused.
void FolderWatcher::activate(Folder& folder) {
  auto& status = folder.status;
  status.paused_by.reset();
  status.pause_reason.reset();
  if (folder.settings.paused || paused_all_) {
    deactivate(folder);
    status.state = "paused";
    // The user's own pause goes before the general one, so the reason is given only where the
    // general pause alone holds the folder.
    status.paused_by = folder.settings.paused ? "user" : "all";
    if (!folder.settings.paused) status.pause_reason = pause_all_reason_;
    publish(folder);
    return;
  }
  if (folder.tree) return;
  auto tree = TreeWatch::open(folder.settings.path, budget_, folder.excluded);
  if (!tree) {
    // Returns before seen is compared with the tree. A disconnected disk therefore keeps its
    // marks, and its files are not imported anew when it is back.
    folder.missing = true;
    folder.next_check = Clock::now() + options_.missing_check;
    status.state = "missing";
    status.paused_by = "missing";
    publish(folder);
    // Told once for each disappearance: service tries again at every check, and the flag is
    // cleared when the tree opens.
    if (!folder.told_missing) {
      folder.told_missing = true;
      tell_notice(folder.settings.id,
                  fill(_("{folder} is not there (disconnected, renamed or removed); Veskari goes on "
                         "watching it when it is back."),
                       {{"folder", lossy_utf8(folder.settings.path.string())}}));
    }
    return;
  }
  folder.missing = false;
  folder.told_missing = false;
  folder.tree = std::move(*tree);
  // Published before the tree is read, which can take long for a large folder.
  status.state = folder.needs_count ? "counting" : "watching";
  publish(folder);

  std::vector<std::string> found;
  folder.tree->build([&](const std::string& relative) { found.push_back(relative); });
  status.limited = folder.tree->limited();
  if (status.limited) {
    folder.next_rescan = Clock::now() + options_.rescan_every;
    if (!folder.told_limited) {
      folder.told_limited = true;
      tell_notice(folder.settings.id,
                  fill(_("The system's limit of watched folders is reached, so Veskari looks through "
                         "some folders of {folder} for new files once a minute instead."),
                       {{"folder", lossy_utf8(folder.settings.path.string())}}));
    }
  }
  // What was deleted while it was not watched is forgotten (the archive keeps its copy).
  const std::unordered_set<std::string> present(found.begin(), found.end());
  // An empty listing clears all marks, which is right here because the tree could be opened.
  folder.seen.keep_if([&](const std::string& relative) { return present.contains(relative); });
  if (folder.needs_count) {
    folder.needs_count = false;
    count_existing(folder, found);
  } else {
    for (const auto& relative : found) consider(folder, relative);
  }
  status.state = "watching";
  publish(folder);
}

// Decides whether a file must wait for import. A file that is gone or has its seen stamp is also
// taken out of pending; any other gets a fresh quiet period. With a quiet period of 2 s, changes
// at 10 s and 11 s make it due at 13 s.
void FolderWatcher::consider(Folder& folder, const std::string& relative) {
  const auto name = fs::path(relative).filename().string();
  if (name.starts_with('.') || is_partial_name(name)) return;
  auto stamp = stamp_of(folder.settings.path / relative);
  if (!stamp || folder.seen.matches(relative, *stamp)) {
    folder.pending.erase(relative);
    return;
  }
  folder.pending[relative] = Folder::Pending{*stamp, Clock::now() + options_.quiet};
}

void FolderWatcher::take_changes(Folder& folder) {
  TreeWatch::Changes changes;
  folder.tree->read(changes);
  // Removals before arrivals, so a file that was deleted and written again within one batch ends
  // up waiting instead of forgotten.
  for (const auto& gone : changes.gone) {
    // A trailing slash marks a folder. It also keeps the prefix exact: "a/" covers "a/b" but not
    // "ab/c".
    if (gone.ends_with('/')) {
      folder.seen.forget_below(gone);
      std::erase_if(folder.pending, [&](const auto& entry) { return entry.first.starts_with(gone); });
    } else {
      folder.seen.forget(gone);
      folder.pending.erase(gone);
    }
  }
  for (const auto& file : changes.files) consider(folder, file);
  if (changes.root_gone) {
    deactivate(folder);
    activate(folder);  // missing, unless something is at its path again
  } else if (changes.overflow) {
    // Changes were dropped, so it is unknown what they were. Opening the tree again compares
    // everything with seen and makes up for them.
    deactivate(folder);
    activate(folder);
  }
  // The tree may be gone after the steps above. The limit can also be reached or left while
  // watching, as subfolders come and go.
  if (folder.tree && folder.tree->limited() != folder.status.limited) {
    folder.status.limited = folder.tree->limited();
    if (folder.status.limited) folder.next_rescan = Clock::now() + options_.rescan_every;
    publish(folder);
  }
}

void FolderWatcher::service(Folder& folder) {
  const auto now = Clock::now();
  if (folder.missing && !folder.settings.paused && !paused_all_ && now >= folder.next_check) {
    activate(folder);
    if (folder.missing) folder.next_check = now + options_.missing_check;
  }
  if (!folder.tree) return;
  if (folder.status.limited && now >= folder.next_rescan) {
    folder.tree->scan_unwatched([&](const std::string& relative) {
      // Files already waiting are left alone, since consider would start their quiet period again
      // at every look.
      if (!folder.pending.contains(relative)) consider(folder, relative);
    });
    folder.next_rescan = now + options_.rescan_every;
  }
  // Collected first and imported after the loop, because import_files erases from pending and runs
  // requests that may clear it.
  std::vector<std::string> ready;
  for (auto& [relative, pending] : folder.pending) {
    if (pending.due > now) continue;
    const fs::path path = folder.settings.path / relative;
    const auto stamp = stamp_of(path);
    if (!stamp) continue;  // gone: dropped below
    // Changed since it was queued, or still being written: it waits another full quiet period with
    // its present stamp.
    if (*stamp != pending.stamp || open_for_writing(path)) {
      pending = Folder::Pending{*stamp, now + options_.quiet};
      continue;
    }
    ready.push_back(relative);
  }
  std::erase_if(folder.pending, [&](const auto& entry) {
    return entry.second.due <= now && !stamp_of(folder.settings.path / entry.first);
  });
  if (!ready.empty()) import_files(folder, std::move(ready));
}

// The files `ready` (complete, by their path below the folder) through staging into the Sink,
// a round at a time; each is marked as seen once it was dealt with.
void FolderWatcher::import_files(Folder& folder, std::vector<std::string> ready) {
  auto& status = folder.status;
  status.state = "importing";
  status.done = 0;
  status.total = ready.size();
  status.error.reset();
  publish(folder);
  // Copied, because a request run between rounds may destroy the folder and its settings with it.
  const std::string id = folder.settings.id;
  const bool remembers = folder.remembers;
  const ImportChecks checks{service_, false, record::Source{folder.kind, folder.label}};
  // Running totals over the rounds of this call, while names below holds a single round.
  std::size_t added = 0;
  std::size_t already = 0;
  // With 120 files and 50 per round the rounds are 0 to 49, 50 to 99 and 100 to 119.
  // files_per_round must be above zero, or the loop would not advance.
  for (std::size_t from = 0; from < ready.size(); from += options_.files_per_round) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    const std::size_t to = std::min(ready.size(), from + options_.files_per_round);
    std::vector<std::expected<StagingItem, std::string>> items;
    std::vector<std::pair<std::string, FileStamp>> round;
    std::vector<std::string> skipped;
    for (std::size_t i = from; i < to; ++i) {
      const std::string& relative = ready[i];
      const fs::path path = folder.settings.path / relative;
      struct stat info;
      // Stamp and identity come from one lstat, taken before the copy. A file altered during the
      // copy then differs from the stamp it is marked with, so it counts as new when it is next
      // considered.
      const auto stamp = stamp_of(path, &info);
      folder.pending.erase(relative);
      // Gone, or dealt with already (the folder was looked through again meanwhile).
      if (!stamp || folder.seen.matches(relative, *stamp)) continue;
      // Entered before the refusal check, so a refused file is marked as seen too and is not
      // refused again until it changes.
      round.emplace_back(relative, *stamp);
      const std::string shown = lossy_utf8(path.string());
      StagingItem item{
          path.string(), shown, FileIdentity{info.st_dev, info.st_ino},
          fill(_("{file} changed while it was imported; it goes in once it is complete."), {{"file", shown}})};
      if (auto refused = staging_refusal(item)) {
        skipped.push_back(std::move(*refused));
        continue;
      }
      items.emplace_back(std::move(item));
    }
    std::vector<std::string> names;
    if (!items.empty()) {
      auto staged = stage_sink_files(folder.settings.installation.string(), items, checks);
      if (!staged) {
        // The Sink or the installation failed, not a file: all of them are tried again later.
        status.error = staged.error();
        const auto later = Clock::now() + options_.retry_after;
        // From this round on, not from the start: if the second round of 50 fails, files 50 and up
        // wait again, and the first 50 stay marked. The error stays in the status until the next
        // import begins.
        for (std::size_t i = from; i < ready.size(); ++i)
          if (auto stamp = stamp_of(folder.settings.path / ready[i]))
            folder.pending[ready[i]] = Folder::Pending{*stamp, later};
        break;
      }
      for (const auto& name : (*staged)["staged_files"]) names.push_back(name.get<std::string>());
      for (const auto& sentence : (*staged)["stage_errors"]) skipped.push_back(sentence.get<std::string>());
      added += names.size();
      already += (*staged)["already_in_archive"].size();
      if (!names.empty() && imported_) imported_(folder.settings.installation);
    }
    for (const auto& [relative, stamp] : round) folder.seen.mark(relative, stamp);
    // Saved every round, so that after a stop the finished rounds are not gone through again.
    if (folder.remembers) (void)folder.seen.save();
    status.done = to;
    status.last_import_at = now_ms();
    status.last_added = added;
    status.last_already = already;
    publish(folder);
    if (remembers)
      tell(OrderedJson{{"type", "imported"}, {"id", id}, {"files", names}, {"already", already}, {"skipped", skipped}});
    else
      tell(device_event(folder, "importing"));
    // A pause or a removal asked for meanwhile is taken between rounds.
    if (remembers) {
      // Not for a one-time import, which itself runs inside a request.
      run_requests();
      // The lookup must come first, as the reference to the folder may be dangling by now. A
      // missing tree means the folder was paused or has vanished; the files left over are unmarked
      // and are found when it opens again.
      if (!find(id) || !folder.tree) return;
    }
  }
  status.state = "watching";
  status.done = status.total = 0;
  publish(folder);
}

// A new folder's files are remembered as there already; how many of them the archive lacks
// is offered.
void FolderWatcher::count_existing(Folder& folder, const std::vector<std::string>& files) {
  // Counts the files whose content the record does not know. If any step of preparing the record
  // fails, imports stays null and every file that is not empty counts as lacking.
  std::size_t lacking = 0;
  std::optional<record::InstallationId> installation;
  record::ImportRecord* imports = nullptr;
  if (service_) {
    if (auto sink = ensured_sink(folder.settings.installation.string())) {
      if (auto sink_dir = staging::open_sink_for_staging(sink->sink)) {
        if (auto id = service_->prepare(sink->installation, import_archive_folder(sink->installation), sink->sink,
                                        sink_dir->get())) {
          installation = *id;
          imports = &service_->record();
          service_->wait_for_index();
        }
      }
    }
  }
  for (const auto& relative : files) {
    const auto name = fs::path(relative).filename().string();
    if (is_partial_name(name)) continue;
    const fs::path path = folder.settings.path / relative;
    struct stat info;
    auto stamp = stamp_of(path, &info);
    if (!stamp) continue;
    // Marked whether known or not, so watching a folder does not import what was there before;
    // import_existing undoes this.
    folder.seen.mark(relative, *stamp);
    if (stamp->size == 0) continue;
    bool known = false;
    if (imports && imports->available()) {
      UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
      if (file) {
        if (auto key = record::content_key(file.get(), stamp->size)) {
          auto found = imports->known(*installation, *key, file.get());
          known = found && found->has_value();
        }
      }
    }
    // A file that cannot be opened or looked up counts as lacking. Of 10 files, with 1 empty and 6
    // known, 3 are offered.
    if (!known) ++lacking;
  }
  (void)folder.seen.save();
  folder.status.offer = lacking > 0 ? std::optional<std::size_t>(lacking) : std::nullopt;
}

// Goes through the tree once, without watching it or waiting for a quiet period. The Folder here
// only lends import_files its settings and status, and its empty id belongs to no watched folder.
void FolderWatcher::run_device_import(const fs::path& tree, const fs::path& installation, const std::string& label) {
  Folder device;
  device.settings = WatchedFolder{"", tree, installation, false};
  device.kind = record::SourceKind::Device;
  device.label = label;
  device.remembers = false;
  device.excluded = identity_of(installation);
  std::vector<std::string> files;
  TreeWatch::walk_files(tree, device.excluded, [&](const std::string& relative) {
    const auto name = fs::path(relative).filename().string();
    if (!is_partial_name(name)) files.push_back(relative);
  });
  device.status.total = files.size();
  tell(device_event(device, "importing"));
  import_files(device, files);
  // Set again, because import_files puts both counts back to zero when it ends.
  device.status.total = files.size();
  device.status.done = device.status.error ? device.status.done : files.size();
  tell(device_event(device, device.status.error ? "failed" : "finished"));
}

void FolderWatcher::run_requests() {
  for (;;) {
    std::vector<std::function<void()>> requests;
    {
      std::lock_guard lock(mutex_);
      // Taken out in one go and run without the lock, since requests lock mutex_ themselves
      // through tell and publish. The loop goes on until the queue is empty, so requests posted
      // meanwhile are run too.
      requests.swap(requests_);
    }
    if (requests.empty()) return;
    for (auto& request : requests) request();
    {
      std::lock_guard lock(mutex_);
      // Counted after the whole batch has run, so wait_for_requests does not return while one of
      // its requests is still under way.
      requests_handled_ += requests.size();
    }
    handled_.notify_all();
  }
}

void FolderWatcher::run(const std::vector<WatchedFolder>& list) {
  ::pthread_setname_np(::pthread_self(), "veskari-watch");
  // Everything here, the copies and the Sink script's runs included, yields to the user's work.
  (void)record::lower_thread_priority();
  const ChildStopScope children(stop_);
  // needs_count stays false for folders from the settings file, so files that arrived while the
  // program was not running are imported and not just offered.
  for (const auto& watched : list) {
    auto folder = std::make_unique<Folder>();
    folder->settings = watched;
    folder->status.id = watched.id;
    folder->status.path = watched.path.string();
    folder->status.name = folder_name(watched.path);
    folder->status.installation = watched.installation.string();
    folder->label = folder->status.name;
    folder->excluded = identity_of(watched.installation);
    folder->seen = SeenFiles::load(seen_file(watched.id));
    folders_.push_back(std::move(folder));
    activate(*folders_.back());
  }
  std::vector<pollfd> polled;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    run_requests();
    // By index and with the size read each time: an import runs requests between rounds, and these
    // may add or remove folders, which would break an iterator.
    for (std::size_t i = 0; i < folders_.size(); ++i) service(*folders_[i]);

    // The next deadline, if any: a pending file's quiet period, a look through unwatched or
    // missing folders.
    std::optional<Clock::time_point> next;
    auto sooner = [&](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    // The wake descriptor is always the first entry; the trees follow. Rebuilt each time, because
    // folders and their trees change.
    polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
    for (const auto& folder : folders_) {
      for (const auto& [relative, pending] : folder->pending) sooner(pending.due);
      if (folder->missing && !folder->settings.paused && !paused_all_) sooner(folder->next_check);
      if (folder->tree) {
        if (folder->status.limited) sooner(folder->next_rescan);
        polled.push_back(pollfd{folder->tree->fd(), POLLIN, 0});
      }
    }
    int timeout = -1;
    if (next) {
      // Rounded up, so 1.2 ms waits 2 ms: rounding down would wake the loop just before the
      // deadline and have it spin. A deadline already past gives 0, and a day, 86400000 ms, is the
      // most, which fits an int.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(wait, 0, 24 * 3600 * 1000));
    }
    if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR) break;
    if (polled[0].revents & POLLIN) {
      // One read sets the counter back to zero however many requests were posted; without it poll
      // would return at once again. The requests run at the top of the loop.
      std::uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
    // The trees in the order they were polled; a request may since have dropped one.
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if (!(polled[i].revents & POLLIN)) continue;
      for (auto& folder : folders_)
        if (folder->tree && folder->tree->fd() == polled[i].fd) take_changes(*folder);
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Requests still queued are not run any more, but count as handled so that nobody goes on
    // waiting for them.
    requests_handled_ = requests_posted_;
  }
  handled_.notify_all();
}

}  // namespace veskari
