#pragma once
// Showing a folder in the desktop's file manager.
#include <expected>
#include <filesystem>

namespace veskari {

// Starts xdg-open on `folder` and does not wait for it (spawn_detached: reaped in the
// background, /dev/null as its standard streams). Only an absolute path is handed over, so
// xdg-open never reads a folder name as one of its options: anything else fails with EINVAL
// and starts nothing. Fails with errno when xdg-open cannot be started.
std::expected<void, int> open_in_file_manager(const std::filesystem::path& folder);

}  // namespace veskari
