#pragma once
// Request targets to files: the only way a loopback server picks a file to send, and the
// Content-Type it is sent with.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace veskari {

// The canonical path the target names inside `root`, which must itself be canonical. The
// query is cut off before decoding; "%XX" is decoded once; pieces that are "." or "..",
// hold a backslash, NUL or colon, or end in a dot or space, a bad "%" escape, bytes that are
// not UTF-8, a path that does not exist, or one that leaves `root` (also through a symbolic
// link) give nothing. A target ending in "/" names that folder's index.html. The answer may
// be a folder; callers serve regular files only.
std::optional<std::filesystem::path> resolve_demo_file(const std::filesystem::path& root, std::string_view target);

// The same; when no symbolic link was met on the way, `found` also receives the answer's
// lstat, which saves the server a second look at the file (st_mode is 0 otherwise).
std::optional<std::filesystem::path> resolve_demo_file(const std::filesystem::path& root, std::string_view target,
                                                       struct stat& found);

// The Content-Type for a file, by the extension of its name (ASCII letters compared in lower
// case); "application/octet-stream" for anything not in the table.
std::string_view demo_content_type(const std::filesystem::path& file);

}  // namespace veskari
