/*
 * Walks the camera folders of a mounted device, either to count what is new or to copy it into a
 * Sink. Both ways open the device first, then prepare the Sink and its record, then go through the
 * camera folders in their fixed order. Everything below the device's root is reached through open
 * descriptors and single names, so a link placed on the device is not followed. Counting asks the
 * record about each file itself, while importing hands each folder to the folder import together
 * with one batch that spans them all.
 */
#include "devices/camera_media.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/translation.hpp"
#include "record/content_key.hpp"
#include "sink/sink.hpp"
#include "sink/staging.hpp"

namespace veskari {
namespace fs = std::filesystem;

namespace {

// O_NOFOLLOW guards the last path component only, so `name` has to be a single component;
// open_camera_folder splits longer paths for this reason.
UniqueFd open_folder_at(int dir, const char* name) {
  return UniqueFd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The camera folder `relative` below the open folder `root`, each step opened without
// following a link; nothing when it is not there as a folder.
UniqueFd open_camera_folder(int root, std::string_view relative) {
  UniqueFd here;
  // `dir` only borrows a descriptor: the caller's root for the first step, then the one `here`
  // owns. "PRIVATE/AVCHD" opens "PRIVATE" below the root and then "AVCHD" below that; an empty
  // path gives no descriptor.
  int dir = root;
  std::string_view rest = relative;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    UniqueFd next = open_folder_at(dir, part.c_str());
    if (!next) return UniqueFd();
    here = std::move(next);
    dir = here.get();
  }
  return here;
}

// Calls `on_file(fd, info)` for each regular, non-empty, not hidden file below the open folder
// `dir`, links and hidden entries left alone, as the folder import walks.
template <class OnFile>
void each_media_file(int dir, int depth, const Cancellation& cancel, OnFile&& on_file) {
  // The camera folder itself is depth 0, so folders at exactly the limit are still read and deeper
  // ones are passed over silently.
  if (depth > folder_depth_limit) return;
  // Opening "." anew gives the listing its own read position and leaves `dir` open for the fstatat
  // and openat calls below; closedir would otherwise close the caller's descriptor.
  UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing) return;
  DIR* stream = ::fdopendir(listing.get());
  if (!stream) return;
  (void)listing.release();
  // Once fdopendir has succeeded the stream owns the descriptor, which is why `listing` let go of
  // it only after that check; closedir now closes both.
  const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, ::closedir);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with('.')) continue;  // ".", ".." and hidden entries
    // The name is copied because the entry readdir returns may be overwritten by the next call.
    names.emplace_back(name);
  }
  for (const auto& name : names) {
    if (cancel.cancelled()) return;
    struct stat info;
    // An entry that vanished since the listing, or cannot be examined, is skipped without ending
    // the walk.
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (UniqueFd child = open_folder_at(dir, name.c_str())) each_media_file(child.get(), depth + 1, cancel, on_file);
    } else if (S_ISREG(info.st_mode) && info.st_size > 0) {
      // The name may stand for something else by now: O_NONBLOCK keeps the open from hanging on a
      // FIFO, and the fstat checks the type again on the opened file, whose size is the one passed
      // on.
      UniqueFd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
      if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode)) on_file(file.get(), info);
    }
  }
}

std::expected<UniqueFd, std::string> open_device_root(const fs::path& root, const std::string& name) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd)
    return std::unexpected(
        fill(_("Could not read {file}: {error}"), {{"file", name}, {"error", os_error_text(errno)}}));
  return fd;
}

// The Sink of an installation, open for staging and known to the record.
struct PreparedSink {
  EnsuredSink sink;
  UniqueFd dir;
  // Empty when import_archive_folder gives no folder; already_there then cannot confirm a file
  // recorded in the archive.
  std::optional<fs::path> archive;
  record::InstallationId installation = 0;
  // True only when the record accepted the installation and is available; `installation` is
  // meaningful only together with the id that prepare returned.
  bool recorded = false;
};

std::expected<PreparedSink, std::string> prepare_sink(std::string_view instance_path, ImportRecordService& imports) {
  auto sink = ensured_sink(instance_path);
  if (!sink) return std::unexpected(sink.error());
  auto dir = staging::open_sink_for_staging(sink->sink);
  if (!dir) return std::unexpected(dir.error());
  PreparedSink prepared{std::move(*sink), std::move(*dir), {}, 0, false};
  prepared.archive = import_archive_folder(prepared.sink.installation);
  // No id is not an error here: the Sink is still usable, and the import goes on without a record.
  if (auto id = imports.prepare(prepared.sink.installation, prepared.archive, prepared.sink.sink, prepared.dir.get())) {
    prepared.installation = *id;
    prepared.recorded = imports.record().available();
  }
  return prepared;
}

// Whether the archive or the queue holds the content of the open file `fd`: the check
// ImportBatch::known makes before a copy, asked of the record without beginning a batch.
bool already_there(ImportRecordService& imports, const PreparedSink& sink, int fd, std::uint64_t size) {
  // Without a record nothing can be recognized, so every file counts as new. The same answer
  // follows when the key or the lookup fails.
  if (!sink.recorded) return false;
  auto key = record::content_key(fd, size);
  if (!key) return false;
  auto found = imports.record().known(sink.installation, *key, fd);
  if (!found || !*found) return false;
  const record::Known& known = **found;
  // A copy still under way counts as there, without a look at the disk.
  if (known.place == record::Place::Copying) return true;
  std::optional<fs::path> where;
  // A record entry alone is not enough: the file must still lie under its recorded name, as a
  // regular file of the same size. One that was deleted or renamed since counts as new again.
  if (known.place == record::Place::Archive && sink.archive) where = *sink.archive / known.name;
  else if (known.place != record::Place::Archive) where = sink.sink.sink / known.name;
  if (!where) return false;
  struct stat info;
  return ::lstat(where->c_str(), &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) == size;
}

}  // namespace

std::vector<std::string> camera_folders_at(const fs::path& root) {
  std::vector<std::string> found;
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return found;
  for (const auto folder : camera_folders)
    if (open_camera_folder(fd.get(), folder)) found.emplace_back(folder);
  return found;
}

std::expected<DeviceMedia, std::string> count_device_media(std::string_view instance_path, const fs::path& root,
                                                           const std::string& name, ImportRecordService& imports,
                                                           const Cancellation& cancel) {
  // The device is opened before the Sink is ensured, so a device that is already gone fails
  // without touching the installation.
  auto device = open_device_root(root, name);
  if (!device) return std::unexpected(device.error());
  auto sink = prepare_sink(instance_path, imports);
  if (!sink) return std::unexpected(sink.error());
  // The count is what the user is offered: it waits for the look through the archive folder
  // and the Sink that preparing asked for, so what lies there already is not counted as new.
  imports.wait_for_index();
  DeviceMedia media;
  for (const auto folder : camera_folders) {
    UniqueFd dir = open_camera_folder(device->get(), folder);
    if (!dir) continue;
    each_media_file(dir.get(), 0, cancel, [&](int fd, const struct stat& info) {
      const auto size = static_cast<std::uint64_t>(info.st_size);
      ++media.files;
      media.bytes += size;
      if (!already_there(imports, *sink, fd, size)) {
        ++media.new_files;
        media.new_bytes += size;
      }
    });
  }
  return media;
}

std::expected<DeviceImportResult, std::string> import_device_media(
    std::string_view instance_path, const fs::path& root, const std::string& name, ImportRecordService& imports,
    const Cancellation& cancel, const std::function<void(const FolderProgress&)>& progress) {
  auto device = open_device_root(root, name);
  if (!device) return std::unexpected(device.error());
  auto sink = prepare_sink(instance_path, imports);
  if (!sink) return std::unexpected(sink.error());

  // The descriptor stays open from the count to the copy, so both work on the same folder even if
  // its path changes in between.
  struct Folder {
    std::string relative;
    UniqueFd fd;
    FolderCount count;
  };
  std::vector<Folder> folders;
  FolderProgress whole;
  for (const auto relative : camera_folders) {
    UniqueFd fd = open_camera_folder(device->get(), relative);
    if (!fd) continue;
    // All folders are counted before the first copy, so the totals shown with the progress stay
    // fixed throughout.
    const FolderCount count = count_folder(fd.get(), &cancel);
    whole.files_total += count.files;
    whole.bytes_total += count.bytes;
    folders.push_back(Folder{std::string(relative), std::move(fd), count});
  }

  const record::Source source{record::SourceKind::Device, name};
  // One batch covers all camera folders. Without a usable record it is given no service, and the
  // copying still runs.
  ImportBatch batch(sink->recorded ? &imports : nullptr, sink->installation, source, false, sink->archive,
                    sink->sink.sink);
  DeviceImportResult result;
  FolderProgress before;  // what the folders done so far added
  for (auto& folder : folders) {
    if (cancel.cancelled()) {
      result.cut_short = true;
      break;
    }
    auto imported = import_folder_files(
        sink->dir.get(), folder.fd.get(), name + "/" + folder.relative, folder.count, cancel,
        [&](const FolderProgress& part) {
          if (!progress) return;
          FolderProgress shown = whole;
          // Each folder reports from zero, so the finished folders are added: after a folder of 10
          // files, the third file of the next shows as 13.
          shown.files = before.files + part.files;
          shown.bytes = before.bytes + part.bytes;
          // The time left is the current folder's own estimate, not one for the whole device.
          shown.seconds_left = part.seconds_left;
          progress(shown);
        },
        std::chrono::milliseconds(250), staging::Temporary::Unnamed, &batch);
    if (!imported) {
      // Earlier folders' copies stay in the Sink, so the batch is closed as cut short before the
      // error is returned.
      batch.end(record::BatchState::CutShort);
      return std::unexpected(imported.error());
    }
    result.imported += imported->staged;
    result.imported_bytes += imported->staged_bytes;
    result.already += imported->already;
    for (auto& skipped : imported->skipped) result.skipped.push_back(std::move(skipped));
    // The counted numbers are added, not the imported ones, so files that were skipped or already
    // there also move the progress on.
    before.files += folder.count.files;
    before.bytes += folder.count.bytes;
    if (imported->cancelled) {
      result.cut_short = true;
      break;
    }
  }
  batch.end(result.cut_short ? record::BatchState::CutShort : record::BatchState::Finished);
  return result;
}

}  // namespace veskari
