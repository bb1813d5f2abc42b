#include "record/indexer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/fd.hpp"
#include "core/ordered_pipeline.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"

namespace veskari::record {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

constexpr int depth_limit = 100;

// How many threads read a folder's files: two where the process may use two processors, the
// walk being work in the background.
unsigned index_threads(std::size_t files) {
  if (files < 2) return 1;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) >= 2 ? 2 : 1;
}

struct Walk {
  ImportRecord::IndexSession& session;
  const Cancellation& cancel;
  IndexResult result;
  std::string failure;

  // Walks the open folder `folder`, whose path below the root is `prefix` ("" or "a/b/").
  // Answers false when the walk must stop (cancelled, or the record failed).
  bool folder(UniqueFd folder, const std::string& prefix, int depth) {
    const int fd = folder.get();
    UniqueFd listing(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirHandle dir(listing ? ::fdopendir(listing.get()) : nullptr);
    if (!dir) {
      ++result.unreadable;
      return true;
    }
    listing.release();
    // Names in byte order, so a walk is the same every time and cancelling is predictable.
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
      if (entry->d_name[0] == '.') continue;
      names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    // The regular files are read on a few threads at once and stored in order, the folders
    // below are walked after them.
    struct Listed {
      std::string name;
      struct stat info;
    };
    std::vector<Listed> files;
    std::vector<std::string> folders;
    for (const auto& name : names) {
      struct stat info;
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ++result.unreadable;
        continue;
      }
      if (S_ISDIR(info.st_mode)) folders.push_back(name);
      else if (S_ISREG(info.st_mode)) files.push_back({name, info});
    }
    bool going = true;
    run_ordered(
        files.size(), index_threads(files.size()), 2 * index_threads(files.size()),
        [&](std::size_t i) { return read_file(fd, files[i].name, prefix + files[i].name, files[i].info); },
        [&](std::size_t i, Read& read) {
          if (cancel.cancelled()) {
            result.cancelled = true;
            going = false;
          } else {
            going = take(prefix + files[i].name, read);
          }
          return going;
        });
    if (!going) return false;
    for (const auto& name : folders) {
      if (cancel.cancelled()) {
        result.cancelled = true;
        return false;
      }
      if (depth >= depth_limit) {
        ++result.unreadable;
        continue;
      }
      UniqueFd child(::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        ++result.unreadable;
        continue;
      }
      if (!this->folder(std::move(child), prefix + name + "/", depth + 1)) return false;
    }
    return true;
  }

  // What looking at one file found: unchanged since the last walk, what it is as it was
  // opened, or nothing to store (it could not be opened, or the record failed, `failure` set
  // then).
  struct Read {
    bool unchanged = false;
    bool opened_ok = false;
    ImportRecord::IndexedFile opened;
    std::optional<std::string> failure;
  };

  // On one of the reading threads, which run at the walk's low priority.
  Read read_file(int folder_fd, const std::string& name, const std::string& path, const struct stat& listed) {
    static thread_local const bool lowered = (lower_thread_priority(), true);
    (void)lowered;
    Read read;
    const ImportRecord::IndexedFile now{static_cast<std::uint64_t>(listed.st_size),
                                        static_cast<std::int64_t>(listed.st_mtim.tv_sec) * 1000000000 +
                                            listed.st_mtim.tv_nsec,
                                        static_cast<std::uint64_t>(listed.st_ino)};
    auto same = session.stored_unchanged(path, now);
    if (!same) {
      read.failure = same.error();
      return read;
    }
    if (*same) {
      read.unchanged = true;
      read.opened = now;
      return read;
    }
    const UniqueFd file(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return read;
    // Stored as it was opened, unread: its ends are read when a file of its size comes in.
    read.opened = {static_cast<std::uint64_t>(info.st_size),
                   static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(info.st_ino)};
    read.opened_ok = true;
    return read;
  }

  // On the walk's thread, in the folder's order.
  bool take(const std::string& path, const Read& read) {
    ++result.files;
    if (read.failure) return stop(*read.failure);
    if (read.unchanged) {
      ++result.unchanged;
      if (auto marked = session.seen(path, read.opened); !marked) return stop(marked.error());
      return true;
    }
    if (!read.opened_ok) {
      ++result.unreadable;
      return true;
    }
    if (auto stored = session.store(path, read.opened); !stored) return stop(stored.error());
    ++result.hashed;
    return true;
  }

  bool stop(std::string sentence) {
    failure = std::move(sentence);
    return false;
  }
};

}  // namespace

std::expected<IndexResult, std::string> index_folder(ImportRecord& record, InstallationId installation, Place place,
                                                     const std::filesystem::path& root, const Cancellation& cancel) {
  UniqueFd top(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!top) return std::unexpected(fill(_("Could not read {file}: {error}"), {{"file", root.string()}, {"error", os_error_text(errno)}}));
  if (!record.available()) return IndexResult{};
  auto session = record.begin_index(installation, place, root);
  if (!session) return std::unexpected(session.error());
  Walk walk{**session, cancel, {}, {}};
  const bool whole = walk.folder(std::move(top), "", 0);
  if (!walk.failure.empty()) return std::unexpected(walk.failure);
  // Files that could not be read are not forgotten for it: only a walk that saw everything
  // tells what is gone.
  auto forgotten = (*session)->finish(whole && walk.result.unreadable == 0);
  if (!forgotten) return std::unexpected(forgotten.error());
  walk.result.forgotten = *forgotten;
  return walk.result;
}

bool lower_thread_priority() {
  const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
  const bool cpu = ::setpriority(PRIO_PROCESS, thread, 19) == 0;
  // ioprio_set(IOPRIO_WHO_PROCESS, tid, IOPRIO_CLASS_IDLE << IOPRIO_CLASS_SHIFT); glibc has no
  // wrapper for it.
  constexpr int who_process = 1;
  constexpr int class_idle = 3;
  constexpr int class_shift = 13;
  const bool io = ::syscall(SYS_ioprio_set, who_process, static_cast<int>(thread), class_idle << class_shift) == 0;
  return cpu && io;
}

}  // namespace veskari::record
