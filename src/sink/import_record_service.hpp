#pragma once
// The import record as a service of the application: opened once, by the first command that
// needs it (never on the GUI thread), its one notice told once; the installations it has met,
// each repaired once per run when its Sink is first opened for staging; and a thread of its own
// that looks through each installation's archive folder and Sink at low priority, so that an
// import can tell what is already there before it copies anything.
//
// An import is one ImportBatch: it checks each file before its copy, announces each copy
// before it gets its name and records it once it has one.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/process.hpp"
#include "record/import_record.hpp"
#include "record/indexer.hpp"

namespace veskari {

class ImportRecordService {
 public:
  // What the service narrates, each an "import" event's payload:
  //   {"type":"record-notice","message"}: once, when the record was set aside or cannot be kept;
  //   {"type":"index","installation","state":"finished"|"failed","files","hashed","message"}:
  //   after each look through an installation's archive folder and Sink.
  using Report = std::function<void(const OrderedJson& event)>;

  ImportRecordService() = default;
  // Ends a look through a folder after the file it is reading, and waits for its thread.
  ~ImportRecordService();
  ImportRecordService(const ImportRecordService&) = delete;
  ImportRecordService& operator=(const ImportRecordService&) = delete;

  // Both only take effect before the record is first used (tests and benchmarks keep theirs
  // in a folder of their own).
  void set_options(record::RecordOptions options);
  void set_report(Report report);

  // The record, opened on first use; its notice, if any, reported then.
  record::ImportRecord& record();

  // The installation at `installation` whose Sink `sink` is open as `sink_dir`: known to the
  // record, repaired once per run (ImportRecord::reconcile, after the Sink's leftovers are
  // gone), and a look through its archive folder (`archive`, when it has one) and its Sink
  // asked for. Fails with the record's sentence.
  std::expected<record::InstallationId, std::string> prepare(const std::filesystem::path& installation,
                                                             const std::optional<std::filesystem::path>& archive,
                                                             const std::filesystem::path& sink, int sink_dir);

  // Waits until no look through a folder runs or waits (tests and benchmarks). Not from a
  // thread whose import batch is still running: a look may wait for it.
  void wait_for_index();

  // An import batch began, or is gone (ImportBatch tells): an installation looked through
  // completely once in this run is looked through again only while no import runs.
  void batch_began();
  void batch_ended();

 private:
  struct Walk {
    record::InstallationId installation;
    std::filesystem::path folder;
    std::optional<std::filesystem::path> archive;
    std::filesystem::path sink;
  };
  // Asks for a look through the installation's archive folder and Sink; one more waits at most
  // while one runs.
  void index(Walk walk);
  void run_walks();

  std::mutex open_mutex_;
  record::RecordOptions options_;
  Report report_;
  std::unique_ptr<record::ImportRecord> record_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<record::InstallationId> repaired_;
  std::set<record::InstallationId> walked_;  // looked through completely in this run
  std::size_t importing_ = 0;                // batches running
  std::deque<Walk> walks_;
  bool walking_ = false;
  bool stopping_ = false;
  Cancellation cancel_;
  std::thread thread_;  // started with the first walk
};

// One import as the record sees it. A batch without a service (or of an unavailable record)
// checks nothing and records nothing; with `anyway` it checks nothing but still records what
// it copies.
class ImportBatch {
 public:
  ImportBatch() = default;
  // The batch of `source` into `installation`, whose archive folder is `archive` (when it has
  // one) and whose Sink is `sink`.
  ImportBatch(ImportRecordService* service, record::InstallationId installation, const record::Source& source,
              bool anyway, const std::optional<std::filesystem::path>& archive, const std::filesystem::path& sink);
  // A batch that only checks (a count before an import): it begins no batch in the history and
  // records nothing.
  struct ChecksOnly {};
  ImportBatch(ChecksOnly, ImportRecordService* service, record::InstallationId installation,
              const std::optional<std::filesystem::path>& archive, const std::filesystem::path& sink);
  // Ends the batch as finished unless `end` was called. Either way, copies announced and never
  // published (a cancelled import's) are forgotten, so they count as being copied no more.
  ~ImportBatch();
  ImportBatch(const ImportBatch&) = delete;
  ImportBatch& operator=(const ImportBatch&) = delete;

  // Whether copies are hashed and recorded.
  bool recording() const { return record_ != nullptr && batch_ != 0; }

  // Whether the open regular file `fd` of `size` bytes is already in the archive or the queue:
  // its whole content matches a file the index of the archive folder or the Sink holds, one
  // this program put in the Sink that is still there, or a copy being made. A match whose file
  // is no longer where it was found is none. Safe from several threads. Fails with the file's
  // read error.
  std::expected<bool, std::string> known(int fd, std::uint64_t size);
  // The same for the open file `fd` whose key the caller took already (a small file read
  // whole, its full hash included).
  std::expected<bool, std::string> known(const record::ContentKey& key, int fd);

  // The key the record kept for the open file `fd` (`info`: its fstat) when it read it whole
  // before and the file's stamp is unchanged since (ImportRecord::hashed_key), on a file
  // system whose stamps tell (record::stamps_are_reliable); nothing without a record, with
  // `anyway`, or when the record keeps none.
  std::optional<record::ContentKey> remembered(int fd, const struct stat& info);
  // The open file `fd` this batch read whole and hashed to `key`, `info` taken before its read
  // began at `read_started_ns` (wall_clock_ns): kept for later imports, written with the next
  // group recorded or as the batch ends.
  void hashed(int fd, const struct stat& info, const record::ContentKey& key, std::int64_t read_started_ns);

  // A complete copy about to get its name, by its content as it was copied.
  record::CopyTicket announce(const record::ContentKey& copy, std::string_view name_hint);
  // A group of complete copies about to get their names, announced in one go: a ticket each,
  // in order (empty ones when the record could not take them).
  std::vector<record::CopyTicket> announce(std::span<const record::ImportRecord::CopyToBegin> copies);
  // For the thread that names the copies: true the first time a content is seen in this batch.
  bool first_of_its_content(const record::ContentKey& copy);
  // An announced copy, or a group of them, that got its name: recorded on the batch's own
  // thread, all that wait for it in one transaction, so the thread that names copies never
  // waits for the record. Until then each stays announced: a lookup finds it as being copied,
  // and a crash leaves it for the next start's repair to find in the Sink.
  void published(const record::CopyTicket& ticket, std::string_view name);
  void published(std::span<const record::ImportRecord::PublishedCopy> copies);
  void abandoned(const record::CopyTicket& ticket);
  // Counted and named (`item`: the file as the history lists it), and written with the next
  // group recorded or at the end.
  void note_already(std::string_view item);
  void note_skipped(std::string_view item, std::string_view reason);
  // Waits until every copy handed over is recorded, then ends the batch.
  void end(record::BatchState state);

 private:
  void record_published();  // the recording thread
  void remember_hashed();    // writes what `hashed` was told
  bool reliable(int fd, dev_t device);
  record::ImportRecord* record_ = nullptr;
  ImportRecordService* service_ = nullptr;  // told when the batch is destroyed, once it began
  record::InstallationId installation_ = 0;
  record::BatchId batch_ = 0;
  bool anyway_ = false;
  bool ended_ = false;
  std::optional<std::filesystem::path> archive_root_;
  std::filesystem::path sink_root_;
  std::set<std::pair<std::uint64_t, record::Digest>> seen_;
  std::mutex mutex_;
  std::set<std::int64_t> announced_;  // tickets neither recorded nor abandoned yet
  std::vector<record::ImportRecord::PublishedCopy> to_record_;
  std::vector<std::string> already_;  // the files left out as known, not written yet
  std::vector<record::ImportRecord::HashedFile> hashed_;  // not written yet
  std::map<dev_t, bool> reliable_;  // stamps_are_reliable, by device
  bool closing_ = false;
  std::condition_variable to_record_changed_;
  std::thread recorder_;  // started with the first copy to record
};

// The archive folder of the installation folder `installation` (its ARCHIVE_ROOT, as
// instance_folders finds it), or nothing when it has none.
std::optional<std::filesystem::path> import_archive_folder(const std::filesystem::path& installation);

// What an import needs to check and record its files: the service (none: nothing is checked)
// and whether known files are copied anyway.
struct ImportChecks {
  ImportRecordService* service = nullptr;
  bool anyway = false;
  record::Source source;
};

}  // namespace veskari
