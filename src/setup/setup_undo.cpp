#include "setup/setup_undo.hpp"

#include <cerrno>
#include <system_error>

#include "core/files.hpp"
#include "installations/desktop_settings.hpp"
#include "installations/instances.hpp"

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

}  // namespace

SetupUndo::SetupUndo(const fs::path& folder) : folder_(without_trailing_slashes(folder)) {
  folder_existed_ = exists_here(folder_);
  if (!folder_existed_) {
    for (fs::path parent = folder_.parent_path(); !parent.empty() && parent != parent.root_path();
         parent = parent.parent_path()) {
      if (exists_here(parent)) break;
      new_parents_.push_back(parent);
    }
  }
  std::vector<fs::path> files;
  if (auto settings = desktop_config_path()) files.push_back(std::move(*settings));
  if (auto pointer = instance_pointer_path()) files.push_back(std::move(*pointer));
  for (auto& file : files) {
    // A file that is there but cannot be read is not ours to put back.
    auto content = read_whole_file(file);
    if (content)
      files_.push_back({std::move(file), std::move(*content)});
    else if (content.error() == ENOENT)
      files_.push_back({std::move(file), std::nullopt});
  }
}

void SetupUndo::run() const {
  std::error_code ec;
  if (!folder_existed_) {
    // Created by this run (git made it), so everything in it is the run's own.
    fs::remove_all(folder_, ec);
    for (const auto& parent : new_parents_) {
      if (!fs::remove(parent, ec)) break;  // not empty, or already gone: leave the rest
    }
  }
  for (const auto& [path, before] : files_) {
    const auto now = read_whole_file(path);
    const std::optional<std::string> current = now ? std::optional<std::string>(*now) : std::nullopt;
    if (current == before) continue;
    if (before)
      (void)write_file_atomic(path, *before);
    else
      fs::remove(path, ec);
  }
}

}  // namespace veskari
