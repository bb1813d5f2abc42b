#pragma once
// What a served folder remembers of the files it has served, so a file asked for again
// costs one stat instead of an open, a stat, a read and a close: a small file's answer
// bytes, or a larger file's open descriptor. An entry is used only while its path, looked
// up again in the folder, names the same file unchanged (ServedFileIdentity); anything else
// drops it and the file is opened afresh beneath the folder.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/fd.hpp"

namespace veskari {

// Which file a path named and whether it has changed since: the device and inode say
// which, the size and the modification and status-change times say whether. Writing,
// truncating, renaming, linking and changing the mode all move the change time.
struct ServedFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static ServedFileIdentity of(const struct stat& info);
  bool operator==(const ServedFileIdentity& other) const;
};

// One remembered file. What `prepared` holds is up to the caller (the file answers keep the
// head of the whole-file answer there, then the whole body when `whole` is set); `file` is
// open on the file otherwise, shared with the answers still sending from it.
struct CachedFile {
  ServedFileIdentity identity;
  std::string prepared;
  std::size_t head_size = 0;
  bool whole = false;
  std::shared_ptr<const UniqueFd> file;
};

struct FileCacheLimits {
  std::size_t entries = 128;          // files remembered at most
  std::size_t bytes = 4u << 20;       // of `prepared`, over all entries
  std::uint64_t largest_open = 64u << 20;  // a larger file's descriptor is not kept
  // A file is remembered only once both its times are this far in the past. A change in
  // the same tick of the file system's clock as the one before it can leave every field of
  // the identity as it was; a file that has been still for longer than a tick cannot.
  std::chrono::milliseconds settle{2000};
};

// Used by one thread at a time (the serving thread of the folder that holds it).
class FileCache {
 public:
  explicit FileCache(FileCacheLimits limits = {}) : limits_(limits) {}

  // The entry for `relative` when the path, looked up in `folder` now (one fstatat), names a
  // regular file whose identity is the one remembered. A stale entry is forgotten. Bytes are
  // only ever answered from a file that was opened beneath the folder; a path that leads
  // elsewhere now finds another file, or a changed one, and misses.
  const CachedFile* find(int folder, const std::string& relative);

  // Remembers `entry` under `relative` when the limits allow it and its identity has
  // settled; the least recently used entries make room.
  void keep(const std::string& relative, CachedFile entry);

  // True when a file of `identity` may be remembered now: its times have settled.
  bool settled(const ServedFileIdentity& identity) const;

  void clear();
  std::size_t size() const { return entries_.size(); }
  const FileCacheLimits& limits() const { return limits_; }

 private:
  struct Slot {
    CachedFile file;
    std::uint64_t used = 0;
  };
  FileCacheLimits limits_;
  std::unordered_map<std::string, Slot> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t clock_ = 0;
};

}  // namespace veskari
