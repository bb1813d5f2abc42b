#pragma once
// Whole folders into the Sink: the regular files found below a folder the desktop handed over,
// staged one by one under free names, since the Sink is one flat queue. Nothing below the
// folder is reached through a link: every folder is opened from its parent's descriptor
// without following one, so a link or a folder swapped for one leads nowhere.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "sink/staging.hpp"

namespace veskari {

class ImportRecordService;

// What a folder holds for an import. A hidden entry (its name starts with ".") counts once and
// a hidden folder is not looked into; links are counted, never followed.
struct FolderCount {
  std::size_t files = 0;        // regular files, empty ones included
  std::uint64_t bytes = 0;      // their sizes
  std::size_t hidden = 0;
  std::size_t links = 0;
  std::size_t other = 0;        // pipes, sockets, devices
  std::size_t unreadable = 0;   // folders that could not be listed, or lie too deep
  bool operator==(const FolderCount&) const = default;
};

// How deep below the chosen folder files are still found; deeper folders are skipped (each
// level holds a descriptor open while the walk is inside it).
inline constexpr int folder_depth_limit = 100;

// The folder a handed-over item names, opened for the walk: it must still be the folder that
// was handed over (its identity is compared, a link in its place is not followed). Fails with
// "{item} is not a folder.", `item.changed_message`, or "Could not read {item}: {error}".
std::expected<UniqueFd, std::string> open_handed_over_folder(const StagingItem& item);

// Counts what lies below the open folder `folder`; stops early, with what it found so far,
// once `cancel` (when given) is cancelled.
FolderCount count_folder(int folder, const Cancellation* cancel = nullptr);

// Where an import stands, as the page's progress line shows it.
struct FolderProgress {
  std::size_t files = 0;  // files dealt with, staged or skipped
  std::size_t files_total = 0;
  std::uint64_t bytes = 0;  // bytes of the files dealt with
  std::uint64_t bytes_total = 0;
  std::optional<double> seconds_left;  // nothing until there is something to go by
};

// As the page's "folder-import" event: {"type":"progress","files","filesTotal","bytes",
// "bytesTotal","secondsLeft": null until a second has passed}.
OrderedJson to_json(const FolderProgress& progress);

// What an import did: how many files went in and their bytes, every item left out with the
// sentence that says why (in the order met), and whether it was cut short by `cancel`.
struct FolderImportResult {
  std::size_t staged = 0;
  std::uint64_t staged_bytes = 0;
  std::size_t already = 0;  // left out since the archive or the queue had their content
  std::uint64_t already_bytes = 0;
  std::vector<std::string> skipped;
  // Where in `skipped` the items left out by rule are (hidden ones, as the offer to import
  // told beforehand) rather than because they could not be imported, in increasing order.
  std::vector<std::size_t> skipped_by_rule;
  bool cancelled = false;
};

// As the folder import's answer adds it to the "status" snapshot: {"imported_files",
// "imported_bytes","already_in_archive","cancelled","stage_errors": the sentences of
// `skipped`,"skipped_by_rule": their indexes in "stage_errors" of the items left out by rule}.
OrderedJson to_json(const FolderImportResult& result);

// Stages every regular file below the open folder `folder` into the open folder `sink_dir`
// under its stored name or the first free numbered one, by the staging rules, walking folders
// in byte order of their names. Hidden entries, links, other non-files, empty files,
// unreadable files and folders, and folders deeper than `folder_depth_limit` are left out and
// listed ("{path} is hidden and was skipped.", the staging sentences, "Could not read {path}:
// {error}", "{path} lies too deep in the folder and was skipped.", and, should the Sink lie
// below the folder, "{path} is the Sink itself and was skipped."). Paths in the sentences start
// with `shown`, the folder's readable form. `cancel` is checked before each file; a file
// being copied is finished. `progress` is called at the start, after a file when
// `report_every` has passed since the last call (four times a second by default), and once at
// the end. With a `record_batch` that records, a file whose content the archive or the queue holds
// (or that an earlier file of this import had) is not copied but counted in `already`, and
// every copy is recorded. Fails, keeping what was staged, with "Veskari
// could not choose a free name in the Sink.".
std::expected<FolderImportResult, std::string> import_folder_files(
    int sink_dir, int folder, const std::string& shown, const FolderCount& totals, const Cancellation& cancel,
    const std::function<void(const FolderProgress&)>& progress,
    std::chrono::milliseconds report_every = std::chrono::milliseconds(250),
    staging::Temporary temporary = staging::Temporary::Unnamed, ImportBatch* record_batch = nullptr);

// The whole import into an installation's Sink: the folder is checked as
// open_handed_over_folder does, the Sink ensured (one run of the Sink script), the folder
// counted and imported, and the "status" snapshot answered (a second run) with
// `imported_files`, `imported_bytes`, `already_in_archive` (files not copied since the archive
// or the queue had their content), `files_total`, `cancelled`, `stage_errors` (the
// skipped items' sentences) and `skipped_by_rule` (which of them were left out by rule) set on
// it. `checks` as for stage_sink_files. Fails with the folder's sentence, the Sink's messages,
// "Could not prepare the Sink: {error}", import_folder_files' failure, or "The Sink returned
// an invalid status update.".
std::expected<OrderedJson, std::string> import_folder(std::string_view instance_path, const StagingItem& folder,
                                                      const Cancellation& cancel,
                                                      const std::function<void(const FolderProgress&)>& progress,
                                                      const ImportChecks& checks);
std::expected<OrderedJson, std::string> import_folder(std::string_view instance_path, const StagingItem& folder,
                                                      const Cancellation& cancel,
                                                      const std::function<void(const FolderProgress&)>& progress);

// What an import of a handed-over folder would do with its regular files, counted before it
// starts: how many there are, how many it would copy, and how many it would leave out because
// the archive or the queue already holds their content (or an earlier file of the folder has
// it). Empty and unreadable files are neither. {"files","newFiles","alreadyInArchive","cancelled"}.
struct FolderImportCount {
  std::size_t files = 0;
  std::size_t fresh = 0;
  std::size_t already = 0;
  bool cancelled = false;
};
OrderedJson to_json(const FolderImportCount& count);

// Counts as above, checking each file as the import would (the installation's record
// prepared and its look through the archive and the Sink waited for first, so the count
// knows what the import will know); nothing is copied or recorded. Stops early, as cancelled,
// once `cancel` fires. Without a service every file counts as new. Fails with the folder's
// sentence, the Sink's messages or "Could not prepare the Sink: {error}".
std::expected<FolderImportCount, std::string> count_folder_import(std::string_view instance_path,
                                                                  const StagingItem& folder,
                                                                  const Cancellation& cancel,
                                                                  ImportRecordService* service);

// The folder file choosers for imports open in: the user's pictures folder as the desktop's
// user folders name it (XDG_PICTURES_DIR) when it exists, else the home folder.
std::filesystem::path import_start_folder();

}  // namespace veskari
