#pragma once
// What a setup run changed that a cancellation puts back. Taken before the run writes
// anything; `run` then removes only what did not exist at that moment, so a folder the user
// had before (with whatever it holds) is never touched.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veskari {

class SetupUndo {
 public:
  // `folder` as resolve_path_value yielded it.
  explicit SetupUndo(const std::filesystem::path& folder);

  // Removes the installation folder and the parents the run created (a parent only while it
  // is empty), and puts the desktop settings file and the installation pointer back as they
  // were. Best effort: what cannot be removed stays.
  void run() const;

 private:
  std::filesystem::path folder_;
  bool folder_existed_ = true;
  std::vector<std::filesystem::path> new_parents_;  // nearest first
  struct SavedFile {
    std::filesystem::path path;
    std::optional<std::string> content;  // nothing: there was no file
  };
  std::vector<SavedFile> files_;
};

}  // namespace veskari
