/*
 * Keeps one inotify watch per folder of a tree and turns the raw events into lists of files to
 * look at and paths that are gone. build walks the tree once and sets the watches; read then
 * drains the queue and adds or forgets whole subtrees as folders come and go. A folder that gets
 * no watch is put in a set of unwatched ones, which scan_unwatched walks on request. The maps from
 * watch to path and from path to depth must change together with the budget count, which add_watch
 * raises and forget_tree, read and the destructor lower.
 */
#include "watch/tree_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "sink/folder_import.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// IN_CREATE is wanted for new folders only; a new file is reported when it is closed after
// writing. IN_ONLYDIR and IN_DONT_FOLLOW make the call fail if the path has meanwhile become a
// file or a link.
constexpr std::uint32_t folder_events = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                        IN_EXCL_UNLINK;

std::string join(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// Walks the open folder `dir` (at `relative` below the root, `depth` deep) by the folder
// import's rules: `on_file` for each regular file, `on_folder(relative, depth)` before going
// into a folder (answering whether to go in).
template <class OnFile, class OnFolder>
void walk_folder(int dir, const std::string& relative, int depth, const std::optional<FileIdentity>& excluded,
                 OnFile& on_file, OnFolder& on_folder) {
  // Opened anew because the stream takes over its descriptor and closedir closes it, while `dir`
  // belongs to the caller and is still needed for the entries below.
  UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return;
  (void)listing.release();  // closedir closes it now
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with('.')) continue;  // hidden, and "." and ".."
    entries.emplace_back(std::string(name), entry->d_type);
  }
  for (auto& [name, type] : entries) {
    // Some file systems do not give the type in the listing. Whatever is neither a file nor a
    // folder becomes DT_LNK here, which both branches below pass over.
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
    }
    const std::string path = join(relative, name);
    if (type == DT_REG) {
      on_file(path);
    } else if (type == DT_DIR && depth < folder_depth_limit) {
      UniqueFd child(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) continue;
      struct stat info;
      // Compared by device and inode on the opened folder, so the excluded one is recognised under
      // whatever path it is reached.
      if (excluded && ::fstat(child.get(), &info) == 0 && *excluded == FileIdentity{info.st_dev, info.st_ino}) continue;
      if (!on_folder(path, depth + 1)) continue;
      walk_folder(child.get(), path, depth + 1, excluded, on_file, on_folder);
    }
  }
}

}  // namespace

bool is_partial_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> endings = {".part", ".partial", ".crdownload", ".download", ".tmp"};
  if (name.starts_with("~$") || name.starts_with(".goutputstream-")) return true;
  for (const auto ending : endings)
    if (name.size() > ending.size() && name.ends_with(ending)) return true;
  return false;
}

std::expected<std::unique_ptr<TreeWatch>, int> TreeWatch::open(const fs::path& root, WatchBudget& budget,
                                                               std::optional<FileIdentity> excluded) {
  // Opened only to learn whether the root can be read, so the caller gets the errno; it is closed
  // again on return.
  UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return std::unexpected(errno);
  return std::unique_ptr<TreeWatch>(new TreeWatch(root, std::move(inotify), budget, excluded));
}

TreeWatch::TreeWatch(fs::path root, UniqueFd inotify, WatchBudget& budget, std::optional<FileIdentity> excluded)
    : root_(std::move(root)), inotify_(std::move(inotify)), budget_(budget), excluded_(excluded) {}

// The min keeps the unsigned count from wrapping below zero.
TreeWatch::~TreeWatch() { budget_.used -= std::min(budget_.used, folders_.size()); }

bool TreeWatch::add_watch(const std::string& relative) {
  if (budget_.cap && budget_.used >= *budget_.cap) return false;
  const fs::path path = relative.empty() ? root_ : root_ / relative;
  const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), folder_events);
  if (wd < 0) return false;  // ENOSPC: the system's limit; anything else: looked through instead
  // inotify returns the same descriptor for a folder it already watches. Then only the path is
  // replaced and the budget is not charged twice.
  if (folders_.emplace(wd, relative).second) ++budget_.used;
  else folders_[wd] = relative;
  if (relative.empty()) root_wd_ = wd;
  return true;
}

// Tests the parents only, nearest first: for "a/b/c" it looks up "a/b", then "a".
bool TreeWatch::unwatched_above(const std::string& folder) const {
  if (unwatched_.empty()) return false;
  for (auto end = folder.rfind('/'); end != std::string::npos; end = folder.rfind('/', end - 1)) {
    if (unwatched_.contains(folder.substr(0, end))) return true;
    if (end == 0) break;
  }
  return false;
}

void TreeWatch::add_tree(const std::string& relative, int depth,
                         const std::function<void(const std::string&)>& on_file) {
  const fs::path path = relative.empty() ? root_ : root_ / relative;
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (relative.empty() ? 0 : O_NOFOLLOW)));
  if (!dir) return;
  // The watch comes before the listing, so a file made in between is reported by one or both.
  // A folder below an unwatched one is looked through with it, never watched alone.
  auto folder_seen = [&](const std::string& folder, int folder_depth) {
    depths_[folder] = folder_depth;
    // walk_folder calls this for a parent before its children, so an unwatched parent is already
    // in the set when they ask.
    if (!unwatched_above(folder) && !add_watch(folder)) unwatched_.insert(folder);
    return true;
  };
  // The walk announces only the folders below its start, so the start is entered by hand.
  folder_seen(relative, depth);
  auto files = [&](const std::string& file) { on_file(file); };
  walk_folder(dir.get(), relative, depth, excluded_, files, folder_seen);
}

void TreeWatch::build(const std::function<void(const std::string&)>& on_file) { add_tree("", 0, on_file); }

// The "/" in the prefix keeps "ab" when "a" is forgotten. `relative` must not be empty, as the
// root would match none of its children.
void TreeWatch::forget_tree(const std::string& relative) {
  const std::string prefix = relative + "/";
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second == relative || it->second.starts_with(prefix)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      // Counted down here because the entry goes at once; the IN_IGNORED that follows the removal
      // finds no entry in read and is passed over.
      --budget_.used;
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = unwatched_.begin(); it != unwatched_.end();)
    it = (*it == relative || it->starts_with(prefix)) ? unwatched_.erase(it) : std::next(it);
  for (auto it = depths_.begin(); it != depths_.end();)
    it = (it->first == relative || it->first.starts_with(prefix)) ? depths_.erase(it) : std::next(it);
}

void TreeWatch::read(Changes& changes) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // EAGAIN: nothing more waits
    }
    for (ssize_t at = 0; at < n;) {
      // Moved on before the event is handled, since many branches below leave with continue. The
      // length includes the padding of the name.
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::uint32_t mask = event->mask;
      // Must come before the lookup: this event belongs to no watch and carries the descriptor -1.
      // Events were lost, so the caller cannot rely on the lists alone.
      if (mask & IN_Q_OVERFLOW) {
        changes.overflow = true;
        continue;
      }
      const auto found = folders_.find(event->wd);
      if (found == folders_.end()) continue;
      // The kernel has dropped this watch itself, for instance because the folder was deleted, so
      // its entry and its share of the budget go too.
      if (mask & IN_IGNORED) {
        if (event->wd == root_wd_) changes.root_gone = true;
        --budget_.used;
        depths_.erase(found->second);
        folders_.erase(found);
        continue;
      }
      if (event->wd == root_wd_ && (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) {
        changes.root_gone = true;
        continue;
      }
      // For a folder below the root these are passed over; its parent's watch reports the same
      // deletion or move with a name.
      if (event->len == 0 || (mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT))) continue;
      const std::string_view name(event->name, ::strnlen(event->name, event->len));
      if (name.starts_with('.')) continue;
      const std::string folder = found->second;
      const std::string path = join(folder, name);
      if (mask & IN_ISDIR) {
        if (mask & (IN_MOVED_FROM | IN_DELETE)) {
          forget_tree(path);
          // The trailing "/" marks a folder, the form SeenFiles::forget_below takes. A rename
          // inside the tree arrives as gone here and is added again under its new path.
          changes.gone.push_back(path + "/");
        } else if (mask & (IN_CREATE | IN_MOVED_TO)) {
          const auto depth = depths_.find(folder);
          // A new folder in one of depth 2 gets depth 3, so the limit counts from the root as in
          // the first walk.
          const int below_depth = (depth == depths_.end() ? 0 : depth->second) + 1;
          if (below_depth > folder_depth_limit) continue;
          // Checked here because walk_folder compares only the folders below its start, not the
          // start itself.
          if (excluded_) {
            struct stat info;
            if (::lstat((root_ / path).c_str(), &info) == 0 && *excluded_ == FileIdentity{info.st_dev, info.st_ino})
              continue;
          }
          // Files may already be inside, from a move or from before the watch was set, so they are
          // collected now. The same path can be listed twice when its own event follows.
          add_tree(path, below_depth, [&](const std::string& file) { changes.files.push_back(file); });
        }
      } else if (mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) {
        changes.files.push_back(path);
      } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
        changes.gone.push_back(path);
      }
    }
  }
}

void TreeWatch::scan_unwatched(const std::function<void(const std::string&)>& on_file) {
  for (const auto& folder : unwatched_) {
    UniqueFd dir(::open((root_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) continue;
    const auto depth = depths_.find(folder);
    auto files = [&](const std::string& file) { on_file(file); };
    auto folders = [](const std::string&, int) { return true; };
    // Starts at the folder's own depth, so this walk ends at the same level below the root as the
    // first one did.
    walk_folder(dir.get(), folder, depth == depths_.end() ? 1 : depth->second, excluded_, files, folders);
  }
}

// A single pass without watches or budget. A root that cannot be opened reports no files, just as
// an empty one does.
void TreeWatch::walk_files(const fs::path& root, std::optional<FileIdentity> excluded,
                           const std::function<void(const std::string&)>& on_file) {
  UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return;
  auto files = [&](const std::string& file) { on_file(file); };
  auto folders = [](const std::string&, int) { return true; };
  walk_folder(dir.get(), std::string(), 0, excluded, files, folders);
}

}  // namespace veskari
