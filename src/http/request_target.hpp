#pragma once
// Request targets to files: the only way a loopback server picks a file to send, and the
// Content-Type it is sent with.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "http/file_cache.hpp"

namespace veskari {

// The path inside the served folder that `target` names, relative and "/"-separated
// ("sub/page.html"), by the lexical rules alone. The query is cut off before decoding;
// "%XX" is decoded once; pieces that are "." or "..", hold a backslash, NUL or colon, or
// end in a dot or space, a bad "%" escape, or bytes that are not UTF-8 give nothing. A
// target ending in "/" (or naming no piece) names that folder's index.html.
std::optional<std::string> target_relative_path(std::string_view target);

// A folder a server serves from, opened once when the server starts. Every file is opened
// beneath this descriptor in one step, so neither a folder swapped for a link afterwards
// nor a link anywhere in a path can lead outside it; links that stay inside still work.
// When the folder has been deleted (a rebuild puts a fresh one in its place), the real
// folder now at its path is opened instead, through no link at all. Copies share the
// descriptor and the cache of the files served from it, and must be used by one thread at a
// time.
class ServedFolder {
 public:
  // Opens `folder`, which must be canonical, with a cache of files within `limits`. Fails
  // with the system error text.
  static std::expected<ServedFolder, std::string> open(const std::filesystem::path& folder,
                                                       FileCacheLimits limits = {});

  // The canonical path the folder had when it was opened (for messages and checks that
  // need a path; never for opening files).
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return shared_->fd.get(); }
  // The files this folder served lately (file_answer keeps and uses it).
  FileCache& cache() const { return shared_->cache; }

  // Opens `relative` beneath the folder with `flags` (O_CLOEXEC and O_NOCTTY are added).
  // An absolute link, or one that climbs out, fails with EXDEV; a missing file with ENOENT.
  // Fails with the errno.
  std::expected<UniqueFd, int> open_beneath(const std::string& relative, int flags) const;

 private:
  struct Shared {
    UniqueFd fd;
    FileCache cache;
  };
  ServedFolder(std::filesystem::path path, UniqueFd fd, FileCacheLimits limits);
  std::expected<UniqueFd, int> open_here(const std::string& relative, int flags) const;
  bool follow_replacement() const;
  std::filesystem::path path_;
  std::shared_ptr<Shared> shared_;
};

// What a target names in a served folder, for sending it.
struct ServedFile {
  enum class Kind {
    Missing,     // refused, absent, outside, or not a regular file: "not found"
    Unreadable,  // a regular file that cannot be opened or examined
    Open,        // `fd` is open for reading, `size` bytes long when it was opened
  };
  Kind kind = Kind::Missing;
  UniqueFd fd;
  std::uint64_t size = 0;
  ServedFileIdentity identity;  // Open: the file as it was when it was opened
  std::string relative;  // the path that was opened (its name decides the Content-Type)
};

// Opens the regular file `target` names in `folder` (target_relative_path, then
// open_beneath). O_NONBLOCK, so a FIFO or device in the folder cannot hold the server.
ServedFile open_served_file(const ServedFolder& folder, std::string_view target);
// The same for a path target_relative_path gave.
ServedFile open_served_relative(const ServedFolder& folder, std::string relative);

// Opens `relative` beneath `dir` one piece at a time, following no link at all (a link
// anywhere gives ELOOP or ENOTDIR): for kernels or sandboxes without openat2. Fails with
// the errno.
std::expected<UniqueFd, int> open_without_links(int dir, const std::string& relative, int flags);

// The canonical path the target names inside `root` (which must itself be canonical), by
// the same rules the servers use: nothing when the lexical rules refuse it, when it does
// not exist, or when it leaves `root` (also through a symbolic link). The answer may be a
// folder.
std::optional<std::filesystem::path> resolve_demo_file(const std::filesystem::path& root, std::string_view target);

// The Content-Type for a file, by the extension of its name (ASCII letters compared in lower
// case); "application/octet-stream" for anything not in the table.
std::string_view demo_content_type(const std::filesystem::path& file);

}  // namespace veskari
