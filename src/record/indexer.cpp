#include "record/indexer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/fd.hpp"
#include "core/os_error.hpp"

namespace veskari::record {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

constexpr int depth_limit = 100;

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
    for (const auto& name : names) {
      if (cancel.cancelled()) {
        result.cancelled = true;
        return false;
      }
      struct stat info;
      if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ++result.unreadable;
        continue;
      }
      if (S_ISDIR(info.st_mode)) {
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
        continue;
      }
      if (!S_ISREG(info.st_mode)) continue;
      if (!file(fd, name, prefix + name, info)) return false;
    }
    return true;
  }

  bool file(int folder_fd, const std::string& name, const std::string& path, const struct stat& listed) {
    ++result.files;
    const ImportRecord::IndexedFile now{static_cast<std::uint64_t>(listed.st_size),
                                        static_cast<std::int64_t>(listed.st_mtim.tv_sec) * 1000000000 +
                                            listed.st_mtim.tv_nsec,
                                        static_cast<std::uint64_t>(listed.st_ino)};
    auto same = session.unchanged(path, now);
    if (!same) return stop(same.error());
    if (*same) {
      ++result.unchanged;
      return true;
    }
    const UniqueFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info;
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      ++result.unreadable;
      return true;
    }
    const ImportRecord::IndexedFile opened{
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(info.st_ino)};
    auto key = content_key(fd.get(), opened.size);
    if (!key) {
      ++result.unreadable;
      return true;
    }
    // A file written while it was read is stored as it was opened; its changed time makes the
    // next walk read it again.
    if (auto stored = session.store(path, opened, *key); !stored) return stop(stored.error());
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
  if (!top) return std::unexpected("Could not read " + root.string() + ": " + os_error_text(errno));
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
