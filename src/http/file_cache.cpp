/*
 * Keeps served files by relative path and checks each against the file system before handing it
 * out. keep admits an entry that fits the limits and has settled, evicting others for room; find
 * compares a fresh stat with the stored identity. Both keep `bytes_` equal to the sum of all
 * `prepared` sizes, and both stamp entries from `clock_`, which orders them by last use.
 */
#include "http/file_cache.hpp"

#include <fcntl.h>

#include <algorithm>
#include <ctime>

namespace veskari {
namespace {

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::chrono::nanoseconds since_epoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

ServedFileIdentity ServedFileIdentity::of(const struct stat& info) {
  return ServedFileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool ServedFileIdentity::operator==(const ServedFileIdentity& other) const {
  return device == other.device && inode == other.inode && size == other.size && same_time(modified, other.modified) &&
         same_time(changed, other.changed);
}

// The pointer is good only until the entry is erased, which a later find, keep or clear may do.
const CachedFile* FileCache::find(int folder, const std::string& relative) {
  const auto found = entries_.find(relative);
  if (found == entries_.end()) return nullptr;
  struct stat info{};
  // Flag 0 follows symbolic links, so the identity compared is that of the file a link leads to.
  if (::fstatat(folder, relative.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode) ||
      !(ServedFileIdentity::of(info) == found->second.file.identity)) {
    bytes_ -= found->second.file.prepared.size();
    entries_.erase(found);
    return nullptr;
  }
  found->second.used = ++clock_;
  return &found->second.file;
}

bool FileCache::settled(const ServedFileIdentity& identity) const {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  // The later of the two times decides: modified 10 s ago but changed 1 s ago is not settled under
  // a 2000 ms limit.
  const auto latest = std::max(since_epoch(identity.modified), since_epoch(identity.changed));
  // A time ahead of the clock (the clock was set back) is not settled either.
  return since_epoch(now) - latest >= limits_.settle;
}

void FileCache::keep(const std::string& relative, CachedFile entry) {
  if (limits_.entries == 0 || entry.prepared.size() > limits_.bytes || !settled(entry.identity)) return;
  // An entry without the whole body is useful only with an open descriptor.
  if (!entry.whole && (!entry.file || static_cast<std::uint64_t>(entry.identity.size) > limits_.largest_open)) return;
  // Dropped before room is made, so the entry being replaced does not count against the limits.
  if (const auto old = entries_.find(relative); old != entries_.end()) {
    bytes_ -= old->second.file.prepared.size();
    entries_.erase(old);
  }
  // Ends at the latest with an empty map, where the new entry fits because its size was checked
  // above.
  while (!entries_.empty() && (entries_.size() >= limits_.entries || bytes_ + entry.prepared.size() > limits_.bytes)) {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                         [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    bytes_ -= oldest->second.file.prepared.size();
    entries_.erase(oldest);
  }
  bytes_ += entry.prepared.size();
  entries_.insert_or_assign(relative, Slot{std::move(entry), ++clock_});
}

void FileCache::clear() {
  entries_.clear();
  bytes_ = 0;
}

}  // namespace veskari
