#pragma once
// The record of what went into an installation's archive, so an import never copies the same
// content twice: one SQLite file in the program's data folder (write-ahead log, one writer at
// a time across threads and processes, a schema version with its migrations), holding per
// installation every file imported (by content, with when, where from and in which batch),
// the last batches' details, and an index of what the archive and the Sink already held.
//
// Opening never fails: a record that is corrupt, unreadable or of a newer schema is set aside
// and a new one started; a record that cannot be kept at all (a read-only data folder) is
// unavailable, answers every question with "not known" and every write with success, and
// says so once. Either way `take_notice` has the one sentence to show.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "record/content_key.hpp"

struct sqlite3;

namespace veskari::record {

// The program's data folder: $XDG_DATA_HOME/veskari when that is an absolute path, else
// ~/.local/share/veskari (HOME, else the password database's home folder).
std::filesystem::path data_folder();
inline constexpr const char* record_file_name = "imports.sqlite";
// The file inside an installation's state folder that holds its identity.
inline constexpr const char* identity_file_name = "desktop-record.id";
// The schema this build writes; a record file of a higher one is set aside.
inline constexpr int schema_version = 5;

// How files reached an import.
enum class SourceKind { Drop, Chooser, Folder, OpenWith, Waiting, Watched, Device };
// "drop", "chooser", "folder", "open-with", "waiting", "watched", "device".
std::string_view source_kind_name(SourceKind kind);
std::optional<SourceKind> source_kind_from_name(std::string_view name);

struct Source {
  SourceKind kind = SourceKind::Drop;
  // What the user would call it: the folder's or the device's name, the one file's name; empty
  // for several handed-over files, which the page counts in the user's language.
  std::string label;
  bool operator==(const Source&) const = default;
};

enum class BatchState { Running, Finished, Cancelled, CutShort };
// "running", "finished", "cancelled", "cut-short".
std::string_view batch_state_name(BatchState state);

using InstallationId = std::int64_t;
using BatchId = std::int64_t;

// One import as the history shows it. Times are milliseconds since the epoch.
struct Batch {
  BatchId id = 0;
  std::int64_t started = 0;
  std::optional<std::int64_t> ended;
  Source source;
  BatchState state = BatchState::Running;
  std::size_t added = 0;    // new content copied in
  std::size_t already = 0;  // left out since the archive or the queue had it
  std::size_t skipped = 0;  // left out for another reason
};
// {"id","started","ended","source","label","state","added","already","skipped"}.
OrderedJson to_json(const Batch& batch);

// An item a batch left out, and the sentence that says why.
struct Skip {
  std::string item;
  std::string reason;
};
OrderedJson to_json(const Skip& skip);

// How many batches keep their details; older ones are forgotten (their files stay known).
inline constexpr std::size_t batches_kept = 100;

// Where a known content was found.
enum class Place { Record, Archive, Sink, Copying };
std::string_view place_name(Place place);  // "record", "archive", "sink", "copying"
struct Known {
  Place place = Place::Record;
  std::string name;  // the name it was stored under, or its path below the indexed folder
};

// A copy announced with begin_copy and not yet recorded. An unavailable record hands out
// empty tickets, which `published` accepts and ignores.
struct CopyTicket {
  std::int64_t id = 0;
};

// What a start's repair found: copies announced and published but never recorded (a crash
// came between the two) are recorded now; announced copies with nothing in the Sink are
// dropped; batches whose process is gone are marked cut short.
struct Reconciled {
  std::size_t recorded = 0;
  std::size_t dropped = 0;
  std::size_t batches_cut_short = 0;
};

// What a file's metadata says of it: any write to its content changes its size or its
// modification time, and setting that time back changes its change time, which no program
// can set.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const struct stat& info);
// Whether the file system of the open file `fd` keeps a change time that the kernel sets on
// every change (ext2/3/4, Btrfs, XFS, F2FS, tmpfs): elsewhere (FAT's is the creation time, a
// network server's is its own) a stamp says nothing of the content.
bool stamps_are_reliable(int fd);
// A file whose times are this close to (or after) the moment its read began may change again
// within its file system's time granularity and keep its stamp: its key is not kept.
inline constexpr std::chrono::seconds stamp_settle_time{2};
// The wall clock in nanoseconds since the epoch, as file times are given.
std::int64_t wall_clock_ns();

struct RecordOptions {
  std::filesystem::path folder = data_folder();
  // How long a write waits for another process's write to end before it gives up with
  // "The import record is in use by another Veskari Desktop; try again in a moment."
  std::chrono::milliseconds busy_timeout{5000};
  // How much older than the moment its read began a file's times must be for its key to be
  // kept by its stamp (ImportRecord::remember_hashed); tests that cannot wait set it lower.
  std::chrono::nanoseconds stamp_settle = stamp_settle_time;
};

inline constexpr std::size_t index_group = 512;


class ImportRecord {
 public:
  // Opens (or makes) the record in `options.folder`, migrating an older schema; sets aside a
  // record it cannot use and starts a new one, or is unavailable (see the top).
  static std::unique_ptr<ImportRecord> open(const RecordOptions& options = {});
  ~ImportRecord();
  ImportRecord(const ImportRecord&) = delete;
  ImportRecord& operator=(const ImportRecord&) = delete;

  bool available() const;
  // The sentence about setting a record aside or about the record being unavailable, once:
  // later calls answer nothing.
  std::optional<std::string> take_notice();
  // The record file.
  std::filesystem::path file() const;

  // The installation at `instance` whose state folder is `state_dir` (the layout's
  // local/state): known by the identity stored in a file there (made on first use, written
  // atomically), so a moved installation keeps its record and its last path is updated. A
  // copy of an installation (its identity file names a record whose folder still holds the
  // same identity) gets an identity of its own. When the state folder cannot be written, the
  // installation is known by its canonical path alone.
  std::expected<InstallationId, std::string> installation(const std::filesystem::path& instance,
                                                          const std::filesystem::path& state_dir);
  // The installation's last known path.
  std::expected<std::filesystem::path, std::string> installation_path(InstallationId installation);

  // Batches: one per import the user started. begin_batch forgets the details of all but the
  // last `batches_kept` batches of the installation.
  std::expected<BatchId, std::string> begin_batch(InstallationId installation, const Source& source);
  // Counts `count` more files the batch left out since the archive or the queue had them.
  std::expected<void, std::string> note_already(BatchId batch, std::size_t count = 1);
  // The same for the files `items`, which the batch's history names.
  std::expected<void, std::string> note_already(BatchId batch, std::span<const std::string> items);
  std::expected<void, std::string> note_skipped(BatchId batch, std::string_view item, std::string_view reason);
  std::expected<void, std::string> end_batch(BatchId batch, BatchState state);
  // The installation's batches, newest first, at most `limit`.
  std::expected<std::vector<Batch>, std::string> batches(InstallationId installation,
                                                         std::size_t limit = batches_kept);
  std::expected<std::vector<Skip>, std::string> skips(BatchId batch);
  // Runs `query` on the record's connection under its lock, for queries kept beside their
  // answers' types (the import history's, import_history.hpp); nothing runs while the record
  // is unavailable.
  std::expected<void, std::string> read(const std::function<std::expected<void, std::string>(sqlite3*)>& query);

  // Whether the content of the open regular file `open_file`, whose ContentKey is `key`, is
  // already in the archive or the queue: in the record, in the index of the archive or the
  // Sink, or being copied by a batch. The full hash of the candidate is computed (from
  // `open_file`, with pread) only when size and partial hash match something, and so is an
  // indexed file's (then kept); nothing is known on the partial hash alone. A match in the
  // index or among the copies being made is answered before one in the record. Fails with the
  // candidate's read error; an indexed file that cannot be read any more just does not match.
  std::expected<std::optional<Known>, std::string> known(InstallationId installation, const ContentKey& key,
                                                         int open_file);

  // A copy's two steps. `begin_copy` is called once the copy is complete but before it has a
  // name in the Sink, with its key (its full hash included, as CopyHasher gives it) and the
  // name it is meant to get; `published` once it has its name, which records it in one
  // transaction and counts it as added to its batch. A crash between the two is repaired by
  // `reconcile`.
  std::expected<CopyTicket, std::string> begin_copy(BatchId batch, const ContentKey& copy, std::string_view name_hint);
  std::expected<void, std::string> published(const CopyTicket& ticket, std::string_view name);
  // A ticket whose copy was never published (it failed, or was cancelled): forgotten.
  std::expected<void, std::string> abandoned(const CopyTicket& ticket);

  // The same two steps for a group of copies, each step one transaction for the whole group:
  // all are announced before any of them gets its name, and recorded once all that got one
  // have it. A crash between the two leaves them announced, which `reconcile` repairs as for
  // one copy. `begin_copies` answers the tickets in the order of `copies`.
  struct CopyToBegin {
    ContentKey copy;
    std::string name_hint;
  };
  struct PublishedCopy {
    CopyTicket ticket;
    std::string name;
  };
  std::expected<std::vector<CopyTicket>, std::string> begin_copies(BatchId batch, std::span<const CopyToBegin> copies);
  std::expected<void, std::string> published_copies(std::span<const PublishedCopy> copies);

  // Keys of files the record read whole and hashed, by their stamps, so that a file read once
  // need not be read again while it is unchanged: `hashed_key` answers the key kept for a
  // stamp equal to `stamp` in every field, nothing otherwise. `remember_hashed` keeps a key
  // (its full hash included) per file, replacing an older one of the same device and inode, in
  // one transaction; a file whose times were not at least RecordOptions::stamp_settle older
  // than `read_started_ns` is left out. Keys not hashed again for a year are forgotten.
  struct HashedFile {
    FileStamp stamp;
    ContentKey key;
    std::int64_t read_started_ns = 0;
  };
  std::expected<std::optional<ContentKey>, std::string> hashed_key(const FileStamp& stamp);
  std::expected<void, std::string> remember_hashed(std::span<const HashedFile> files);

  // The start's repair for an installation, given its open Sink folder (see Reconciled).
  // Call it before the first import into the installation, after the Sink's leftovers are
  // removed.
  std::expected<Reconciled, std::string> reconcile(InstallationId installation, int sink_dir);

  // The index's storage, for index_folder (indexer.hpp).
  struct IndexedFile {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
  };
  class IndexSession;  // must not outlive the record
  std::expected<std::unique_ptr<IndexSession>, std::string> begin_index(InstallationId installation, Place place,
                                                                        const std::filesystem::path& root);

  struct Impl;

 private:
  explicit ImportRecord(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// One walk of an indexed folder. Files are looked up and stored by their path below the
// folder; what the walk did not see is forgotten when it finishes complete. Writes are kept
// and committed in groups of `index_group` files, each group one short transaction, so other
// writers are never held up for long; a session dropped without `finish` commits nothing more.
class ImportRecord::IndexSession {
 public:
  ~IndexSession();
  // The stored metadata of `path`, marking it as seen when it is unchanged.
  std::expected<bool, std::string> unchanged(std::string_view path, const IndexedFile& now);
  // The same in two steps: whether `path` is stored unchanged, which may be asked from several
  // threads at once, and marking it as seen, from the walk's own.
  std::expected<bool, std::string> stored_unchanged(std::string_view path, const IndexedFile& now);
  std::expected<void, std::string> seen(std::string_view path, const IndexedFile& now);
  std::expected<void, std::string> store(std::string_view path, const IndexedFile& now, const ContentKey& key);
  // A new or changed file stored unread: its ends are read, and its key kept, only once a file
  // of its size is looked up.
  std::expected<void, std::string> store(std::string_view path, const IndexedFile& now);
  // Commits; when `complete`, forgets the files of earlier walks this one did not see.
  std::expected<std::size_t, std::string> finish(bool complete);

 private:
  friend class ImportRecord;
  IndexSession(ImportRecord::Impl& record, InstallationId installation, Place place, std::int64_t scan);
  struct Entry {
    std::string path;
    IndexedFile file;
    std::optional<ContentKey> key;  // nothing: not read
    bool stored = false;            // false: unchanged, only marked as seen
  };
  std::expected<void, std::string> flush();
  ImportRecord::Impl& record_;
  InstallationId installation_;
  Place place_;
  std::int64_t scan_;
  std::vector<Entry> entries_;
};

}  // namespace veskari::record
