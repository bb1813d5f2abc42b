#pragma once
// What a setup run changed that a cancellation puts back. Taken before the run writes
// anything; `run` then removes only what did not exist at that moment, so a folder the user
// had before (with whatever it holds) is never touched.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veskari {

class SetupUndo {
 public:
  // `folder` as resolve_path_value yielded it; `outside` the other folders the run may
  // create (the private folders in the home folder).
  explicit SetupUndo(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& outside = {});

  // Removes each of those folders the run created, with everything in it, and the parents
  // the run created for it (a parent only while it is empty); in an installation folder that
  // was there, the configuration folders the run created. Then puts the installation's
  // configuration and DNS credentials, the desktop settings file and the installation
  // pointer back as they were. Best effort: what cannot be removed stays.
  void run() const;

  // The most of one of those files that is read to be put back; one that is larger, or is
  // no regular file, is not the run's and is left alone.
  static constexpr std::size_t max_saved_file = 64 * 1024;

 private:
  struct NewFolder {
    std::filesystem::path path;
    std::vector<std::filesystem::path> new_parents;  // nearest first
  };
  std::vector<NewFolder> new_folders_;  // the installation folder first
  struct SavedFile {
    std::filesystem::path path;
    std::optional<std::string> content;  // nothing: there was no file
  };
  std::vector<SavedFile> files_;
};

}  // namespace veskari
