#pragma once
// What a camera, a phone or a memory card holds for an import: the folders cameras write their
// photos and videos to (DCIM, and the usual video folders), found on a mounted device and
// counted against the import record, and imported into an installation's Sink. The device's
// files are only ever read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "sink/folder_import.hpp"
#include "sink/import_record_service.hpp"

namespace veskari {

// The folders, relative to a device's root, where cameras and phones keep what they record.
inline constexpr std::array<std::string_view, 4> camera_folders = {"DCIM", "PRIVATE/AVCHD", "MP_ROOT",
                                                                   "PRIVATE/M4ROOT"};

// The camera folders present below `root`, in the order above; empty for a device without a
// camera layout. Never follows a link at any step.
std::vector<std::string> camera_folders_at(const std::filesystem::path& root);

// What a device holds that the archive does not: its photos and videos (the regular, non-empty,
// not hidden files below its camera folders) and how many of them are new, by the same check
// an import makes before each copy.
struct DeviceMedia {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
  std::size_t new_files = 0;
  std::uint64_t new_bytes = 0;
};

// Counts the camera folders of `root` against the record of the installation `instance_path`
// (its Sink ensured as an import does), once the record has looked through the installation's
// archive folder and Sink. Stops early, with what it found, when `cancel` fires.
// Fails with the installation's or the Sink's messages, or "Could not read {name}: {error}"
// when the device's root cannot be opened.
std::expected<DeviceMedia, std::string> count_device_media(std::string_view instance_path,
                                                           const std::filesystem::path& root,
                                                           const std::string& name, ImportRecordService& imports,
                                                           const Cancellation& cancel);

// What a device's import did. `cut_short`: the device went away (or the import was stopped)
// before every file was dealt with; what was copied is kept and recorded, so the rest is new
// the next time the device is seen.
struct DeviceImportResult {
  std::size_t imported = 0;
  std::uint64_t imported_bytes = 0;
  std::size_t already = 0;
  std::vector<std::string> skipped;
  bool cut_short = false;
};

// Imports the new photos and videos of the device at `root` (shown as `name`) into the Sink of
// `instance_path`, camera folder by camera folder, each file checked against the record and
// every copy recorded in one batch named after the device. Fails as count_device_media, or
// with "Veskari could not choose a free name in the Sink." (what was copied stays).
std::expected<DeviceImportResult, std::string> import_device_media(
    std::string_view instance_path, const std::filesystem::path& root, const std::string& name,
    ImportRecordService& imports, const Cancellation& cancel,
    const std::function<void(const FolderProgress&)>& progress);

}  // namespace veskari
