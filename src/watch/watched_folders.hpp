#pragma once
// The list of watched folders, kept in the configuration folder as
// <config folder>/veskari/watched-folders.json: each folder's path, the installation whose Sink
// its new files go to, and whether the user paused it. A file that cannot be read as such a
// list never stops a start: it counts as an empty list, is set aside beside itself (so the
// next save does not destroy what a person may still want from it), and one notice says so.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace veskari {

struct WatchedFolder {
  std::string id;                         // stable across renames of nothing; made on add
  std::filesystem::path path;             // absolute, as chosen (UTF-8)
  std::filesystem::path installation;     // the installation folder whose Sink it feeds
  bool paused = false;                    // paused by the user
  bool operator==(const WatchedFolder&) const = default;
};

// <config folder>/veskari/watched-folders.json, or nothing without a configuration folder.
std::optional<std::filesystem::path> watched_folders_file();

struct WatchedFolderList {
  std::vector<WatchedFolder> folders;
  // Set when the file was there but could not be used: the sentence to show once.
  std::optional<std::string> notice;
};

// The list in `file`; an absent file is an empty list without a notice. Anything else that is
// not a list this program wrote (unreadable, not JSON, wrong shape, a path that is not
// absolute) is an empty list with a notice, and the file is renamed to "<name>.unreadable"
// when it can be. Never fails.
WatchedFolderList read_watched_folders(const std::filesystem::path& file);

// Replaces `file` with `folders`, atomically, creating its folder. Fails with "Could not save
// the watched folders: {error}".
std::expected<void, std::string> write_watched_folders(const std::filesystem::path& file,
                                                       const std::vector<WatchedFolder>& folders);

// A new random id: 16 hexadecimal digits.
std::string new_watched_folder_id();

}  // namespace veskari
