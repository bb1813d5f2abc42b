#pragma once
// Files handed to the program on its command line ("Open With" in a file manager, files
// dropped on the launcher), waiting for the page to stage them. A launch may come before the
// page has decided what to show, or while an earlier batch is still being copied: the paths
// wait here, in the order they came, until the page takes them. Each file is bound to the file
// its path names when the launch arrives (commands/handed_over_files.hpp), not when the page gets
// round to it, so a file swapped in while it waits is not the one staged.
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/handed_over_files.hpp"

namespace veskari {

// The files among one launch's arguments (the program's name left out), as exact bytes: the
// program takes no options, so every argument names a file, except one that starts with "-"
// and names nothing on disk (a stray "--help"), which is ignored. A relative argument is
// joined to `working_folder`, the launch's own, so it never reaches a command line looking
// like an option; nothing is converted to text or made canonical.
std::vector<std::string> files_from_arguments(std::span<const std::string> arguments, std::string_view working_folder);

class OpenedFiles {
 public:
  // How many paths one `take` hands over: the page stages them in slices of this size, so a
  // launch with thousands of files keeps the window responsive and every token redeemable.
  static constexpr std::size_t slice = 500;

  // Takes each path's identity now (links not followed).
  void add(const std::vector<std::string>& paths);
  // The oldest waiting files, at most `slice` of them; empty when nothing waits.
  std::vector<HandedOverFile> take();

 private:
  std::mutex mutex_;
  std::deque<HandedOverFile> waiting_;
};

}  // namespace veskari
