#include "setup/setup_undo.hpp"

#include <system_error>

#include "core/files.hpp"
#include "installations/desktop_settings.hpp"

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
  settings_ = desktop_config_path();
  if (settings_) {
    if (auto content = read_whole_file(*settings_)) settings_content_ = std::move(*content);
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
  if (settings_) {
    const auto now = read_whole_file(*settings_);
    const std::optional<std::string> current = now ? std::optional<std::string>(*now) : std::nullopt;
    if (current == settings_content_) return;
    if (settings_content_)
      (void)write_file_atomic(*settings_, *settings_content_);
    else
      fs::remove(*settings_, ec);
  }
}

}  // namespace veskari
