#pragma once
// Whole-file reads and writes. Errors are errno values, for os_error_text.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace veskari {

// The whole content of a file.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Creates `dir` and its missing parents (0777 before the umask).
std::expected<void, int> create_folders(const std::filesystem::path& dir);

// Replaces `path` with `content` as one step: written to a temporary file in the same folder,
// flushed to disk, then renamed over the old file, so a crash never leaves it half-written.
// When `path` is a symbolic link (or a chain of them) the link stays and the file it finally
// names is the one replaced (created when the link dangles). A replaced file keeps its
// permission bits, not its owner; a new one is created with `mode` before the umask. A failed
// write leaves the old file untouched and no temporary behind; ELOOP when the links go
// around in a circle or run longer than the system allows.
std::expected<void, int> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                           mode_t mode = 0666);

}  // namespace veskari
