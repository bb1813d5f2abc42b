/*
 * Hands an absolute folder path to a detached xdg-open as its single argument and turns a refusal
 * or a failed start into an errno value.
 */
#include "sink/file_manager.hpp"

#include <cerrno>

#include "core/process.hpp"

namespace veskari {

std::expected<void, int> open_in_file_manager(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return std::unexpected(EINVAL);
  auto started =
      spawn_detached(ProcessSpec{.program = "xdg-open", .args = {folder.string()}, .working_dir = {}, .input = {}});
  if (!started) return std::unexpected(started.error());
  return {};
}

}  // namespace veskari
