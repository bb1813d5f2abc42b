#pragma once
// Whole-file reads and writes. Errors are errno values, for os_error_text.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veskari {

// The whole content of a file.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// The content of a settings file the program keeps for itself, read so that whatever sits at
// `path` cannot hang or swamp the program: a FIFO or a device is never waited on, only a
// regular file is read, and never more than `max_bytes` of it. A link is followed (dotfile
// managers link these files), and what it leads to must be a regular file too. ENOENT when
// nothing is there, EISDIR for a folder, EINVAL for any other kind of file, EFBIG when there
// is more than `max_bytes` (also when it grows past that while being read).
std::expected<std::string, int> read_config_file(const std::filesystem::path& path, std::size_t max_bytes);

// Creates `dir` and its missing parents (0777 before the umask).
std::expected<void, int> create_folders(const std::filesystem::path& dir);

// Replaces `path` with `content` as one step: written to a temporary file in the same folder,
// flushed to disk, then renamed over the old file, so a crash never leaves it half-written.
// When `path` is a symbolic link (or a chain of them) the link stays and the file it finally
// names is the one replaced (created when the link dangles); EINVAL, and nothing written, when
// what the link names is not a regular file (a device, a FIFO). A replaced file keeps its
// permission bits, not its owner; a new one is created with `mode` before the umask. A failed
// write leaves the old file untouched and no temporary behind; ELOOP when the links go
// around in a circle or run longer than the system allows.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                           mode_t mode = 0666);

}  // namespace veskari
