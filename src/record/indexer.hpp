#pragma once
// What an installation's archive folder and Sink already hold, whichever way it came in (before
// the record existed, by the server's own tools, by hand): a walk that stores each file's path,
// size, modification time and inode in the record's index without reading it, so
// `ImportRecord::known` finds it; its partial hash is taken later, only once a file of its size
// is looked up, and its full hash only once a candidate's size and partial hash match too.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "core/process.hpp"
#include "record/import_record.hpp"

namespace veskari::record {

struct IndexResult {
  std::size_t files = 0;      // regular files seen
  std::size_t hashed = 0;     // new or changed, stored (their ends read once first needed)
  std::size_t unchanged = 0;  // same size, modification time and inode as at the last walk
  std::size_t forgotten = 0;  // indexed before, gone now (only after a complete walk)
  std::size_t unreadable = 0; // files and folders that could not be opened or read
  bool cancelled = false;
};

// Walks the folder `root` (kept as the index's root for `place`: Place::Archive or
// Place::Sink) and brings the installation's index up to date. Every folder is opened from its
// parent's descriptor without following a link (O_NOFOLLOW), only regular files are looked at,
// hidden names (starting with ".", the Sink's copies in progress among them) are skipped, and
// files are opened non-blocking so nothing swapped in can hang the walk. A file whose size,
// modification time and inode are those stored is not stored again. `cancel` is checked before
// each file; a cancelled walk keeps what it stored and forgets nothing. Fails with
// "Could not read {root}: {error}" or the record's sentence.
//
// The walk opens everything below `root` once: run it on a thread of its own that first calls
// lower_thread_priority, so it yields the processor and the disk to everything else.
std::expected<IndexResult, std::string> index_folder(ImportRecord& record, InstallationId installation, Place place,
                                                     const std::filesystem::path& root, const Cancellation& cancel);

// Lowers the calling thread to the lowest CPU priority (nice 19) and the idle I/O class, for
// good: an unprivileged thread cannot raise itself again, so call it on a thread made for the
// background work. Best effort; answers false when the system refused either.
bool lower_thread_priority();

}  // namespace veskari::record
