#pragma once
// Folders the page shows, opens and lets the user choose: an installation's own folder and its
// archive folder, and where a folder chooser opens.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace veskari {

struct InstanceFolders {
  std::filesystem::path installation;            // canonical
  std::optional<std::filesystem::path> archive;  // absolute; may not exist (yet)
};

// {"installation": path, "archive": path or null} (bytes that are not UTF-8 shown as U+FFFD).
OrderedJson to_json(const InstanceFolders& folders);

// The installed installation `instance_path` names (installed_instance's check and message) and
// its archive folder: the first non-empty `ARCHIVE_ROOT=` value of its config/site.env, a
// leading "~/" (or a lone "~") being the home folder and a relative path counting from the
// installation folder. No archive folder when the file or the value is missing.
std::expected<InstanceFolders, std::string> instance_folders(std::string_view instance_path);

// The folder `which` ("installation" or "archive") of the installation, as instance_folders
// finds it, once it is known to be an existing folder (links followed): always an absolute
// path. Fails with a sentence for the page: an unknown `which`, the installation check's
// message, no archive folder set up, or a folder that does not exist.
std::expected<std::filesystem::path, std::string> existing_instance_folder(std::string_view instance_path,
                                                                           std::string_view which);

// Where a folder chooser asked to start at `start` opens: `start` itself when it is an existing
// folder, else its nearest existing parent folder. A leading "~/" or a lone "~" is the home
// folder; an empty or relative `start` (nothing the page could mean exactly) stands for the
// home folder. "/" when nothing else exists.
std::filesystem::path chooser_start_folder(std::string_view start);

}  // namespace veskari
