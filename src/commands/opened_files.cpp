/*
 * Resolves launch arguments to paths, and holds files in a mutex-guarded queue that `add` fills at
 * the back and `take` empties from the front.
 */
#include "commands/opened_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>

namespace veskari {

std::vector<std::string> files_from_arguments(std::span<const std::string> arguments, std::string_view working_folder) {
  std::vector<std::string> files;
  for (const auto& argument : arguments) {
    if (argument.empty()) continue;
    std::string path;
    if (argument.front() == '/') {
      path = argument;
    } else {
      path.append(working_folder);
      if (!path.ends_with('/')) path.push_back('/');
      path.append(argument);
    }
    struct stat info {};
    // `lstat` does not follow links, so a dangling link named "-x" still counts as a file.
    // Arguments without the dash are kept even when nothing exists there.
    if (argument.front() == '-' && ::lstat(path.c_str(), &info) != 0) continue;
    files.push_back(std::move(path));
  }
  return files;
}

void OpenedFiles::add(const std::vector<std::string>& paths) {
  std::vector<HandedOverFile> files;
  files.reserve(paths.size());
  // Identities are read before locking, so a slow disk does not hold up `take`.
  for (const auto& path : paths) files.push_back({path, file_identity(path)});
  const std::lock_guard lock(mutex_);
  waiting_.insert(waiting_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
}

std::vector<HandedOverFile> OpenedFiles::take() {
  const std::lock_guard lock(mutex_);
  // With 1200 files waiting, successive calls give 500, 500, 200 and then none.
  const std::size_t count = std::min(slice, waiting_.size());
  std::vector<HandedOverFile> taken(std::make_move_iterator(waiting_.begin()),
                                 std::make_move_iterator(waiting_.begin() + static_cast<std::ptrdiff_t>(count)));
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
  return taken;
}

}  // namespace veskari
