#include "setup/setup_undo.hpp"

#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"
#include "server_app/contract.hpp"

namespace veskari {

namespace fs = std::filesystem;

namespace {

bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// "a/b/" names b; its parent is a.
fs::path without_trailing_slashes(const fs::path& folder) {
  std::string text = folder.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// A file the run may write, as it is now. Only a regular file within the size cap is
// read, and never waited on: a FIFO or a link to a device there cannot hold the setup up.
std::expected<std::string, int> read_saved(const fs::path& path) {
  return read_config_file(path, SetupUndo::max_saved_file);
}

}  // namespace

SetupUndo::SetupUndo(const fs::path& folder, const std::vector<fs::path>& outside) {
  const fs::path trimmed = without_trailing_slashes(folder);
  // In a folder that was there, the run may still add the folders of its configuration.
  std::vector<fs::path> folders{trimmed, contract::site_env(trimmed).parent_path(),
                                contract::dns_env(trimmed).parent_path()};
  for (const auto& other : outside) folders.push_back(without_trailing_slashes(other));
  for (auto& path : folders) {
    if (exists_here(path)) continue;
    NewFolder created{.path = std::move(path), .new_parents = {}};
    for (fs::path parent = created.path.parent_path(); !parent.empty() && parent != parent.root_path();
         parent = parent.parent_path()) {
      if (exists_here(parent)) break;
      created.new_parents.push_back(parent);
    }
    new_folders_.push_back(std::move(created));
  }
  std::vector<fs::path> files{contract::site_env(trimmed), contract::dns_env(trimmed)};
  if (auto settings = desktop_config_path()) files.push_back(std::move(*settings));
  if (auto pointer = instance_pointer_path()) files.push_back(std::move(*pointer));
  for (auto& file : files) {
    // A file that is there but cannot be read is not ours to put back.
    auto content = read_saved(file);
    if (content)
      files_.push_back({std::move(file), std::move(*content)});
    else if (content.error() == ENOENT)
      files_.push_back({std::move(file), std::nullopt});
  }
}

void SetupUndo::run() const {
  std::error_code ec;
  for (const auto& [path, new_parents] : new_folders_) {
    // Not there before the run, so everything in it is the run's own.
    fs::remove_all(path, ec);
    for (const auto& parent : new_parents) {
      if (!fs::remove(parent, ec)) break;  // not empty, or already gone: leave the rest
    }
  }
  for (const auto& [path, before] : files_) {
    // Something there now that cannot be read (not a regular file, or too big) is left as
    // it is when there was no file before.
    const auto now = read_saved(path);
    const std::optional<std::string> current = now ? std::optional<std::string>(*now) : std::nullopt;
    if (current == before) continue;
    if (before)
      (void)write_file_atomic(path, *before);
    else
      fs::remove(path, ec);
  }
}

}  // namespace veskari
