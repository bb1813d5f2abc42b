#pragma once
// The watched folders as a service of the application: new files anywhere below each folder go
// into its installation's Sink by themselves, once they are complete, through the same staging
// and import record as every other way in. Importing is a copy, never a sync: what is deleted
// from a folder stays in the archive.
//
// One thread of its own, at the lowest CPU and I/O priority, owns every folder's inotify tree
// (tree_watch.hpp) and waits in one poll for their events, for a request, or for the next
// deadline; nothing runs on a timer while nothing changes, except the looks through what the
// system's watch limit left unwatched (every `rescan_every`) and through a missing folder's
// path (every `missing_check`), and only while those exist.
//
// A file is complete once it was closed after writing (or moved in) and has kept its size and
// modification time for `quiet`, and no one has it open for writing any more; names of files
// still being downloaded (is_partial_name) are left until they are renamed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "record/import_record.hpp"
#include "watch/tree_watch.hpp"
#include "watch/watched_folders.hpp"

namespace veskari {

class ImportRecordService;

struct WatcherOptions {
  // Where the list of watched folders is kept; nothing: watched_folders_file().
  std::optional<std::filesystem::path> settings_file;
  // Where each folder's SeenFiles are kept.
  std::filesystem::path state_folder = record::data_folder() / "watched";
  std::chrono::milliseconds quiet{3000};
  std::chrono::milliseconds rescan_every{std::chrono::minutes(1)};
  std::chrono::milliseconds missing_check{std::chrono::seconds(5)};
  std::chrono::milliseconds retry_after{std::chrono::minutes(1)};
  // How many inotify watches this watcher may hold; nothing: as many as the system gives.
  // Tests lower it to stand in for the system's limit without changing the machine's.
  std::optional<std::size_t> watch_limit;
  // How many files one staging call takes; between two, a pause or a quit is taken.
  std::size_t files_per_round = 100;
};

// What a watched folder is doing, as the Preferences screen shows it.
struct WatchedFolderStatus {
  std::string id;
  std::string path;
  std::string name;
  std::string installation;
  // "counting" (a new folder's files being compared with the record), "watching",
  // "importing", "paused" or "missing".
  std::string state = "watching";
  std::optional<std::string> paused_by;     // "user", "all" or "missing"
  std::optional<std::string> pause_reason;  // the sentence given with a pause of all folders
  std::size_t done = 0;                     // while importing: files dealt with this time...
  std::size_t total = 0;                    // ...out of these
  std::optional<std::int64_t> last_import_at;  // ms since the epoch
  std::size_t last_added = 0;
  std::size_t last_already = 0;
  bool limited = false;                // some of its folders are looked through every rescan_every
  std::optional<std::size_t> offer;    // files already in it when added that the archive lacks
  std::optional<std::string> error;    // why the last import failed; it is tried again later
  bool operator==(const WatchedFolderStatus&) const = default;
};
// {"id","path","name","installation","state","pausedBy","pauseReason","done","total",
//  "lastImport":{"at","added","already"} or null,"limited","offer","error"}.
OrderedJson to_json(const WatchedFolderStatus& status);

// The watched folders as the page lists them, with the notice about a list that could not be
// read. {"folders":[status…],"notice": sentence or null}.
struct WatchedFoldersView {
  std::vector<WatchedFolderStatus> folders;
  std::optional<std::string> notice;
};
OrderedJson to_json(const WatchedFoldersView& view);

class FolderWatcher {
 public:
  // What the watcher narrates, each a "watch" event's payload:
  //   {"type":"folder","folder":status}: a folder's state changed;
  //   {"type":"removed","id"};
  //   {"type":"imported","id","files":[names as stored],"already","skipped":[sentences]};
  //   {"type":"notice","id" (or null),"message"}: once per cause, for the user;
  //   {"type":"device","path","state":"importing"|"finished"|"failed","done","total","added",
  //    "already","error"}: an import_once narrating.
  using Report = std::function<void(const OrderedJson& event)>;
  // Told, on the watcher's thread, after files went into `installation`'s Sink.
  using Imported = std::function<void(const std::filesystem::path& installation)>;

  // `service` checks and records every import; none: nothing is checked (tests of the tree).
  explicit FolderWatcher(ImportRecordService* service);
  // Stops after the staging call in progress (a Sink script run it waits for is ended) and
  // waits for the thread.
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Both only take effect before the start.
  void set_options(WatcherOptions options);
  void set_report(Report report);
  void set_imported(Imported imported);

  // Reads the list and starts watching; later calls do nothing. A list that could not be read
  // is an empty one, with its notice sent and kept for `notice`.
  void start();
  bool started() const;

  // The folders in the order they were added.
  std::vector<WatchedFolderStatus> folders() const;
  // The sentence about a list that could not be read, if there was one.
  std::optional<std::string> notice() const;
  // Both together, after starting the watching.
  WatchedFoldersView view();

  // Watches `folder` (an existing folder, named in UTF-8) for the installation `installation`
  // (its canonical folder): saved in the list, then its files are counted against the record
  // (state "counting"; `offer` then says how many the archive lacks) and left where they are
  // unless import_existing is asked for. Fails with "Choose a folder to watch.",
  // "Could not read {folder}: {error}", "This folder's name cannot be used here; choose another
  // folder.", "{folder} is watched already.", "{folder} belongs to the Veskari installation;
  // choose a folder of your own." or the list's save failure.
  std::expected<WatchedFolderStatus, std::string> add(const std::filesystem::path& folder,
                                                      const std::filesystem::path& installation);
  // Pauses or resumes one folder (kept in the list). A resumed folder is compared with what it
  // held, so files that arrived meanwhile go in. Fails with "This folder is not watched." or
  // the save failure.
  std::expected<WatchedFolderStatus, std::string> set_paused(const std::string& id, bool paused);
  // Stops watching the folder and forgets it; nothing in the archive or the folder changes.
  std::expected<void, std::string> remove(const std::string& id);
  // Imports the files that were already in the folder when it was added (the record decides
  // which the archive lacks). Fails with "This folder is not watched.".
  std::expected<void, std::string> import_existing(const std::string& id);

  // For the power and background services: every folder paused with `reason` (a sentence the
  // Preferences screen shows), and resumed again, each compared with what it held. Not saved.
  void pause_all(const std::string& reason);
  void resume_all();
  // Imports every file below `tree` once (a camera or a card) into `installation`'s Sink, by
  // the same rules and through the same staging and record, as "{label}"; narrated as
  // "device" events. Nothing is watched or remembered.
  void import_once(const std::filesystem::path& tree, const std::filesystem::path& installation,
                   const std::string& label);

  // Tests and benchmarks: waits until the thread has handled every request made so far.
  void wait_for_requests();

 private:
  struct Folder;
  void post(std::function<void()> request);
  void run(const std::vector<WatchedFolder>& list);
  void run_requests();
  void activate(Folder& folder);
  void deactivate(Folder& folder);
  void consider(Folder& folder, const std::string& relative);
  void take_changes(Folder& folder);
  void service(Folder& folder);
  void import_files(Folder& folder, std::vector<std::string> ready);
  void count_existing(Folder& folder, const std::vector<std::string>& files);
  void run_device_import(const std::filesystem::path& tree, const std::filesystem::path& installation,
                         const std::string& label);
  void publish(Folder& folder);
  static OrderedJson device_event(const Folder& device, const char* state);
  void tell(const OrderedJson& event) const;
  void tell_notice(const std::string& id, const std::string& message) const;
  Folder* find(const std::string& id);
  std::filesystem::path seen_file(const std::string& id) const;
  std::expected<void, std::string> save_list();

  ImportRecordService* service_;
  WatcherOptions options_;
  Report report_;
  Imported imported_;

  mutable std::mutex mutex_;
  std::condition_variable handled_;
  std::vector<WatchedFolder> list_;               // as saved
  std::vector<WatchedFolderStatus> statuses_;     // as published, in the list's order
  std::optional<std::string> notice_;
  std::vector<std::function<void()>> requests_;
  std::size_t requests_posted_ = 0;
  std::size_t requests_handled_ = 0;
  bool started_ = false;
  bool stopping_ = false;
  UniqueFd wake_;
  // Cancelled as the watcher stops: a Sink script run it waits for ends then (ChildStopScope).
  Cancellation stop_;

  // Owned by the thread.
  std::vector<std::unique_ptr<Folder>> folders_;
  WatchBudget budget_;
  bool paused_all_ = false;
  std::string pause_all_reason_;

  std::thread thread_;
};

}  // namespace veskari
