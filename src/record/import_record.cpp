/*
 * Keeps a SQLite record of imports, so that a file can be recognised by its content as archived,
 * queued or being copied. `open` prepares the database or leaves the record unavailable, and the
 * methods then answer empty or do nothing. A copy is announced in `pending`, then moved to `files`
 * when published or deleted when abandoned; `reconcile` settles those a dead process left. An
 * index session stores what a walk of a folder saw. `known` asks in-memory fingerprints first,
 * then the tables, then the files themselves. One mutex guards the connection; a second, taken
 * after it, guards the fingerprints.
 */
#include "record/import_record.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "core/fd.hpp"
#include "core/files.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "core/translation.hpp"
#include "record/sqlite.hpp"

namespace veskari::record {

namespace fs = std::filesystem;

namespace {

// Each step takes the schema from the version before it to its own; a step is never changed
// once released, a later change is a new step.
struct Migration {
  // The version the record has once this step has run; `try_open` writes it to `user_version` in
  // the same transaction as the step's changes.
  int version;
  const char* sql;
};
// Listed in rising order of version, since `try_open` runs them as they stand here and skips those
// at or below the record's own version. A new file starts at version 0 and gets all five; one at
// version 3 gets only steps 4 and 5.
constexpr Migration migrations[] = {
    {1, R"sql(
CREATE TABLE installations(
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  path TEXT NOT NULL,
  seen INTEGER NOT NULL);
CREATE TABLE batches(
  id INTEGER PRIMARY KEY,
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  started INTEGER NOT NULL,
  ended INTEGER,
  source_kind TEXT NOT NULL,
  source_label TEXT NOT NULL,
  state TEXT NOT NULL,
  added INTEGER NOT NULL DEFAULT 0,
  already INTEGER NOT NULL DEFAULT 0,
  skipped INTEGER NOT NULL DEFAULT 0,
  owner_pid INTEGER NOT NULL,
  owner_session TEXT NOT NULL);
CREATE INDEX batches_by_installation ON batches(installation, id);
CREATE TABLE skips(
  batch INTEGER NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  item TEXT NOT NULL,
  reason TEXT NOT NULL);
CREATE INDEX skips_by_batch ON skips(batch);
CREATE TABLE files(
  id INTEGER PRIMARY KEY,
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  size INTEGER NOT NULL,
  partial BLOB NOT NULL,
  full BLOB NOT NULL,
  added INTEGER NOT NULL,
  source_kind TEXT NOT NULL,
  source_label TEXT NOT NULL,
  batch INTEGER REFERENCES batches(id) ON DELETE SET NULL,
  name TEXT NOT NULL);
CREATE INDEX files_by_content ON files(installation, size, partial);
CREATE INDEX files_by_batch ON files(batch);
CREATE TABLE pending(
  id INTEGER PRIMARY KEY,
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  batch INTEGER NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  size INTEGER NOT NULL,
  partial BLOB NOT NULL,
  full BLOB NOT NULL,
  name_hint TEXT NOT NULL,
  started INTEGER NOT NULL);
CREATE INDEX pending_by_content ON pending(installation, size, partial);
CREATE TABLE index_roots(
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  place TEXT NOT NULL,
  path TEXT NOT NULL,
  PRIMARY KEY(installation, place));
CREATE TABLE indexed(
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  place TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  partial BLOB NOT NULL,
  full BLOB,
  scan INTEGER NOT NULL,
  PRIMARY KEY(installation, place, path)) WITHOUT ROWID;
CREATE INDEX indexed_by_content ON indexed(installation, size, partial);
)sql"},
    // A file read whole for its partial hash has its full hash as its partial one; an indexed
    // one whose full hash was not kept is read again by the next walk.
    {2, R"sql(
UPDATE files SET partial = full WHERE size <= 131072;
UPDATE pending SET partial = full WHERE size <= 131072;
DELETE FROM indexed WHERE size <= 131072 AND full IS NULL;
UPDATE indexed SET partial = full WHERE size <= 131072;
)sql"},
    // The files each batch left out as already there, for its history. Safe to run again on a
    // record whose version was set back.
    {3, R"sql(
CREATE TABLE IF NOT EXISTS batch_known(
  batch INTEGER NOT NULL REFERENCES batches(id) ON DELETE CASCADE,
  item TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS batch_known_by_batch ON batch_known(batch);
)sql"},
    // The index stores what a walk sees without reading: a file's ends are read, and its partial
    // hash kept, only once a file of its size is looked up.
    {4, R"sql(
CREATE TABLE indexed_unread(
  installation INTEGER NOT NULL REFERENCES installations(id) ON DELETE CASCADE,
  place TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  partial BLOB,
  full BLOB,
  scan INTEGER NOT NULL,
  PRIMARY KEY(installation, place, path)) WITHOUT ROWID;
INSERT INTO indexed_unread SELECT installation, place, path, size, mtime, inode, partial, full, scan FROM indexed;
DROP TABLE indexed;
ALTER TABLE indexed_unread RENAME TO indexed;
CREATE INDEX indexed_by_content ON indexed(installation, size, partial);
)sql"},
    // The keys of files read whole, by their stamps, so that an unchanged file is not read again.
    {5, R"sql(
CREATE TABLE IF NOT EXISTS hashed(
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime INTEGER NOT NULL,
  ctime INTEGER NOT NULL,
  partial BLOB NOT NULL,
  full BLOB NOT NULL,
  hashed INTEGER NOT NULL,
  PRIMARY KEY(device, inode)) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS hashed_by_time ON hashed(hashed);
)sql"},
};
// Catches a step added without raising `schema_version`, or the other way round. Either would
// leave the newest version the code accepts out of line with the one it can build.
static_assert(std::size(migrations) == schema_version);
// Two spans of 65536 bytes make 131072. Were the span changed, the number in migration 2 would no
// longer pick the files whose partial hash is their full one.
static_assert(whole_file_span == 131072, "migration 2 spells the size of a file read whole");

std::string busy_sentence() { return _("The import record is in use by another Veskari Desktop; try again in a moment."); }

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first factor is widened to 64 bits because the product, 86,400,000,000,000, does not fit in
// 32.
constexpr std::int64_t ns_per_day = std::int64_t{86400} * 1000 * 1000 * 1000;

// Answers two hex characters for each byte asked for: 16 bytes give 32 characters, the length
// `is_identity` demands of an installation's identity.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  std::size_t done = 0;
  while (done < bytes) {
    // May hand over fewer bytes than asked, or be interrupted by a signal before giving any, so
    // the loop goes on from `done` until the buffer is full.
    const ssize_t n = ::getrandom(buffer.data() + done, bytes - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // never on Linux for small requests; what was read is still random enough
    }
    done += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : buffer) {
    // The high half of the byte comes first, so 0xa7 becomes "a7".
    text += digits[byte >> 4];
    text += digits[byte & 0xf];
  }
  return text;
}

bool is_identity(std::string_view text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A missing, unreadable or malformed identity file all come out as no identity, which
// `installation` then handles by looking the path up instead. The text is trimmed because the file
// is written with a line end after the identity.
std::optional<std::string> read_identity(const fs::path& file) {
  auto content = read_config_file(file, 4096);
  if (!content) return std::nullopt;
  const auto text = std::string(trim_ascii(*content));
  if (!is_identity(text)) return std::nullopt;
  return text;
}

// Turns a stored blob back into a digest. A blob that is not 32 bytes long gives nothing instead
// of a digest padded or cut to fit, so a damaged row cannot match by accident.
std::optional<Digest> digest_of(std::span<const unsigned char> blob) {
  if (blob.size() != Digest().size()) return std::nullopt;
  Digest digest{};
  std::copy(blob.begin(), blob.end(), digest.begin());
  return digest;
}

std::string_view place_key(Place place) { return place_name(place); }

// A file below `root` by its relative path, no link followed on the way.
UniqueFd open_below(const fs::path& root, const fs::path& relative) {
  // O_PATH gives a handle that serves only to open things below it, which needs no permission to
  // read the folder. The root itself may be reached through a link; the parts below it may not.
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  const auto parent = relative.parent_path();
  for (const auto& part : parent) {
    // A ".." would climb back out of the folder reached so far, so a path holding one is refused
    // rather than resolved.
    if (part.empty() || part == "." || part == "..") return {};
    UniqueFd next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return {};
    // Moving the new handle in closes the parent's, so that only one folder is held open however
    // deep the path goes.
    folder = std::move(next);
  }
  // O_NONBLOCK keeps the open from hanging when the name now belongs to a FIFO without a writer.
  // The caller still has to check that it got a regular file.
  return UniqueFd(::openat(folder.get(), relative.filename().c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

// The full hash of an open file that must still be a regular file of `size` bytes.
std::optional<Digest> hash_if_same_size(int fd, std::uint64_t size) {
  // Checks the size on the descriptor itself, not on the path, so the file measured is the file
  // hashed. A negative `fd` is refused first, which lets `known` pass the result of a failed open
  // straight in.
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != size)
    return std::nullopt;
  auto hash = full_hash(fd, size);
  if (!hash) return std::nullopt;
  return *hash;
}

// The stamp has a resolution of one second, so two records set aside within the same second get
// the same name; `open` adds a number when the name is taken.
std::string set_aside_name(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return file.filename().string() + ".set-aside-" + stamp;
}

}  // namespace

FileStamp stamp_of(const struct stat& info) {
  // Folds seconds and nanoseconds into one number: 5 s and 20 ns become 5000000020. The seconds
  // are widened before the multiplication so that it is done in 64 bits.
  auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; };
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

// A list of file systems to accept, not to refuse: one that is not named here, or that cannot be
// asked, counts as unreliable. That costs at most reading a file again, while a stamp wrongly
// relied on would stand for content that has changed.
bool stamps_are_reliable(int fd) {
  struct statfs info;
  if (::fstatfs(fd, &info) != 0) return false;
  // Two of the constants have the top bit of 32 set. The cast to unsigned keeps them comparable
  // where the field's own type is signed.
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x9123683E:  // Btrfs
    case 0x58465342:  // XFS
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

// Taken from the system clock, because `remember_hashed` stores it as the time of hashing and
// later compares it over days, beyond this process's life.
std::int64_t wall_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::filesystem::path data_folder() {
  // Only an absolute path is accepted, as the XDG base directory rules ask; a relative one is
  // ignored and the home folder used instead.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return fs::path(xdg) / "veskari";
  fs::path home;
  // HOME comes before the password database, and an empty HOME counts as unset.
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  return home / ".local/share/veskari";
}

// These names are stored in the record and put in the JSON, so they are a format. After a change
// here, rows written with the old name would no longer be recognised, and their readers would fall
// back to `Drop`.
std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Drop: return "drop";
    case SourceKind::Chooser: return "chooser";
    case SourceKind::Folder: return "folder";
    case SourceKind::OpenWith: return "open-with";
    case SourceKind::Waiting: return "waiting";
    case SourceKind::Watched: return "watched";
    case SourceKind::Device: return "device";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so the compiler
  // can warn when a new kind is left out.
  return "drop";
}

// Walks a list of the kinds instead of holding a second table of names. A new kind must be added
// to this list as well, or its rows would be written with a name that cannot be read back.
std::optional<SourceKind> source_kind_from_name(std::string_view name) {
  for (auto kind : {SourceKind::Drop, SourceKind::Chooser, SourceKind::Folder, SourceKind::OpenWith,
                    SourceKind::Waiting, SourceKind::Watched, SourceKind::Device})
    if (source_kind_name(kind) == name) return kind;
  return std::nullopt;
}

// Stored in the record like the source names. "running" and "cut-short" are also spelled out in
// SQL in `begin_batch` and `reconcile`, so those statements have to change together with these
// names.
std::string_view batch_state_name(BatchState state) {
  switch (state) {
    case BatchState::Running: return "running";
    case BatchState::Finished: return "finished";
    case BatchState::Cancelled: return "cancelled";
    case BatchState::CutShort: return "cut-short";
  }
  return "running";
}

namespace {
// The counterpart of `batch_state_name`. A text it does not know becomes `CutShort`, a state that
// has ended, so an unreadable row is not shown as an import in progress.
BatchState batch_state_from_name(std::string_view name) {
  for (auto state : {BatchState::Running, BatchState::Finished, BatchState::Cancelled, BatchState::CutShort})
    if (batch_state_name(state) == name) return state;
  return BatchState::CutShort;
}
}  // namespace

// Used through `place_key` as part of the key of `indexed` and `index_roots`, so a changed name
// would hide all the rows stored under the old one.
std::string_view place_name(Place place) {
  switch (place) {
    case Place::Record: return "record";
    case Place::Archive: return "archive";
    case Place::Sink: return "sink";
    case Place::Copying: return "copying";
  }
  return "record";
}

OrderedJson to_json(const Batch& batch) {
  OrderedJson out;
  out["id"] = batch.id;
  out["started"] = batch.started;
  // A batch without an end time gets an explicit null, so the key is present in each object.
  out["ended"] = batch.ended ? OrderedJson(*batch.ended) : OrderedJson(nullptr);
  out["source"] = std::string(source_kind_name(batch.source.kind));
  // Labels and file names on Linux may hold bytes that are not UTF-8, which JSON text cannot
  // carry; `lossy_utf8` is applied to them on the way out only, and the record keeps what it was
  // given.
  out["label"] = lossy_utf8(batch.source.label);
  out["state"] = std::string(batch_state_name(batch.state));
  out["added"] = batch.added;
  out["already"] = batch.already;
  out["skipped"] = batch.skipped;
  return out;
}

OrderedJson to_json(const Skip& skip) {
  OrderedJson out;
  out["item"] = lossy_utf8(skip.item);
  out["reason"] = lossy_utf8(skip.reason);
  return out;
}

// Everything behind the public class: the connection, its prepared statements and the in-memory
// fingerprints. The connection is opened without SQLite's own locking, so whoever uses `db`,
// `statements` or a helper that runs SQL must hold `mutex`. The mutex is not recursive, which is
// why the helpers expect it to be held already; `may_know` is the exception and takes it itself.
struct ImportRecord::Impl {
  std::mutex mutex;
  // Declared before `statements`, and members are destroyed in reverse order, so the prepared
  // statements are gone before the connection they belong to is closed.
  sqlite::Database db;
  fs::path file;
  std::chrono::nanoseconds stamp_settle = stamp_settle_time;
  // The sentence about a problem met in `open`, kept until `take_notice` hands it out once.
  std::optional<std::string> notice;
  // Random for each opened record. `reconcile` compares it with a batch's `owner_session`, because
  // a pid alone cannot tell this run from an earlier process that happened to have the same
  // number.
  std::string session = random_hex(16);
  // Keyed by the SQL text. Values are bound rather than written into the text, so the number of
  // entries is bounded by the number of different queries, not by the files handled.
  std::unordered_map<std::string, std::unique_ptr<sqlite::Statement>> statements;
  // A fingerprint (the size and the first bytes of the partial hash) of each content an
  // installation's record, index and copies being made hold, with which of the three hold it,
  // so that a file whose size and partial hash match none of them is answered without a query
  // and one that matches is looked for only where it may be. This connection's own writes
  // add to them; a write by another connection (PRAGMA data_version) drops them all, and they
  // are read again when next needed. Those of rows deleted since stay, and two contents may
  // share one: a fingerprint too many only costs the queries. Kept under a lock of their own,
  // taken after `mutex` when both are.
  std::mutex fingerprints_mutex;
  // An installation missing here has not been loaded yet, which is different from one present with
  // an empty map: the first needs a query, the second means that nothing is known.
  std::unordered_map<InstallationId, std::unordered_map<std::uint64_t, unsigned>> fingerprints;
  std::int64_t fingerprints_version = -1;
  std::chrono::steady_clock::time_point fingerprints_checked{};
  // The fingerprints are taken as they were at the last look at the version when that is at
  // most this long ago (every transaction and every other lookup looks as it begins): as if
  // the lookup had come that much earlier. Lookups in a row then neither wait for another
  // thread's write nor read the version each time.
  static constexpr auto fingerprints_while_busy = std::chrono::milliseconds(20);
  // Bits of one mask, so a content may be held in several places: 5 means that the files and the
  // pending copies both have it. The query in `may_know` spells the same numbers.
  static constexpr unsigned in_files = 1, in_index = 2, in_pending = 4;
  // Which files (by device and inode, folded into one number) have a key kept by their stamp,
  // so that a file that has none is answered without a query. Read when first needed, and
  // dropped with the fingerprints; this connection's own writes add to it. Under
  // `fingerprints_mutex`.
  std::optional<std::unordered_set<std::uint64_t>> hashed_files;
  // Two files may fold into the same number. That only lets `hashed_key` go on to its query, which
  // looks for the exact device and inode.
  static std::uint64_t file_number(std::uint64_t device, std::uint64_t inode) {
    return (device * 0x9e3779b97f4a7c15ULL) ^ inode;
  }

  // An indexed file whose ends were not read yet has the fingerprint of its size alone.
  static std::uint64_t size_fingerprint(std::uint64_t size) { return ~(size * 0xc2b2ae3d27d4eb4fULL); }
  // Packs the first eight bytes of the partial hash into a number, lowest byte first, so 01 02
  // followed by zeros gives 0x0201, and mixes the size in. An empty hash stands for an indexed
  // file that has not been read yet and leads to the fingerprint of the size alone.
  static std::uint64_t fingerprint(std::uint64_t size, std::span<const unsigned char> partial) {
    if (partial.empty()) return size_fingerprint(size);
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8 && i < partial.size(); ++i) head |= static_cast<std::uint64_t>(partial[i]) << (8 * i);
    return head ^ (size * 0x9e3779b97f4a7c15ULL);
  }
  // Adds the fingerprint only when the installation's map is loaded; otherwise the row is picked
  // up by the query that loads it. Callers do this before their transaction commits. After a
  // rollback the fingerprint merely stays as one too many, whereas a missing one would make
  // `may_know` deny a known content.
  void note_content(InstallationId installation, std::uint64_t size, std::span<const unsigned char> partial,
                    unsigned holder) {
    std::lock_guard lock(fingerprints_mutex);
    if (auto found = fingerprints.find(installation); found != fingerprints.end())
      found->second[fingerprint(size, partial)] |= holder;
  }
  // A copy being made, whose installation is its batch's: noted for every one.
  void note_content_everywhere(std::uint64_t size, const Digest& partial) {
    std::lock_guard lock(fingerprints_mutex);
    for (auto& [installation, known] : fingerprints) known[fingerprint(size, partial)] |= in_pending;
  }

  // Drops the fingerprints when another connection has written since the last look. Under
  // `mutex`.
  std::expected<void, std::string> check_version() {
    // `data_version` changes when another connection commits and not for writes made through this
    // one, which is why this connection's own writes must add their fingerprints themselves.
    auto version = sql("PRAGMA data_version");
    if (!version) return std::unexpected(version.error());
    if (const int rc = (*version)->step(); rc != SQLITE_ROW) return std::unexpected(failure(rc));
    const std::int64_t now = (*version)->integer(0);
    (*version)->start();
    std::lock_guard lock(fingerprints_mutex);
    // The remembered files are dropped along with the contents, since the other writer may have
    // added to either and the number does not say what changed.
    if (now != fingerprints_version) {
      fingerprints.clear();
      hashed_files.reset();
      fingerprints_version = now;
    }
    // Set even when the version is the same: it is the look that starts the short time in which
    // lookups may skip this check.
    fingerprints_checked = std::chrono::steady_clock::now();
    return {};
  }

  // Which of the installation's record (in_files), index (in_index) and copies being made
  // (in_pending) may have the content `key`: none only when nothing has its size and partial
  // hash, and no indexed file of its size is unread. Takes `mutex` itself unless the
  // fingerprints are fresh enough.
  std::expected<unsigned, std::string> may_know(InstallationId installation, const ContentKey& key) {
    // Two entries are looked up: the one for this very content and the one for its size alone. If
    // a recorded file has the first (1) and an unread indexed file of the same size the second
    // (2), the answer is 3, and the caller searches both tables.
    const std::uint64_t wanted = fingerprint(key.size, key.partial);
    const std::uint64_t same_size = size_fingerprint(key.size);
    auto holders = [&](const std::unordered_map<std::uint64_t, unsigned>& known) {
      const auto found = known.find(wanted);
      const auto unread = known.find(same_size);
      return (found == known.end() ? 0u : found->second) | (unread == known.end() ? 0u : unread->second);
    };
    {
      // The quick way out uses only the fingerprints' own lock, so it does not wait for a thread
      // that holds the connection in a long write.
      std::lock_guard lock(fingerprints_mutex);
      const auto found = fingerprints.find(installation);
      if (found != fingerprints.end() &&
          std::chrono::steady_clock::now() - fingerprints_checked <= fingerprints_while_busy)
        return holders(found->second);
    }
    std::unique_lock connection(mutex);
    // Past the short time, the version decides whether the map still holds. When another
    // connection has written, the map is gone after this call and is loaded again below.
    if (auto checked = check_version(); !checked) return std::unexpected(checked.error());
    {
      std::lock_guard lock(fingerprints_mutex);
      if (const auto found = fingerprints.find(installation); found != fingerprints.end())
        return holders(found->second);
    }
    // Loads the contents of all three tables at once, each row tagged with the bit of the table it
    // came from. `mutex` stays locked until the map is stored, so no write of this connection can
    // fall between reading the rows and keeping their fingerprints.
    auto query = sql(
        "SELECT size, partial, 1 FROM files WHERE installation = ? UNION ALL "
        "SELECT size, partial, 2 FROM indexed WHERE installation = ? UNION ALL "
        "SELECT size, partial, 4 FROM pending WHERE installation = ?");
    static_assert(in_files == 1 && in_index == 2 && in_pending == 4);
    if (!query) return std::unexpected(query.error());
    auto& s = **query;
    s.bind(installation).bind(installation).bind(installation);
    std::unordered_map<std::uint64_t, unsigned> loaded;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
      loaded[fingerprint(static_cast<std::uint64_t>(s.integer(0)), s.blob(1))] |= static_cast<unsigned>(s.integer(2));
    if (rc != SQLITE_DONE) return std::unexpected(failure(rc));
    // Worked out before the map is moved away on the next lines.
    const unsigned found = holders(loaded);
    std::lock_guard lock(fingerprints_mutex);
    fingerprints[installation] = std::move(loaded);
    return found;
  }

  // The sentence for a failed call, naming what SQLite said.
  std::string failure(int rc) const {
    // A lock held by another program gets its own sentence, as trying again helps there; other
    // failures carry SQLite's message.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return busy_sentence();
    std::string detail = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc);
    return fill(_("The import record could not be updated: {detail}."), {{"detail", detail}});
  }

  // A statement prepared once per text and kept.
  std::expected<sqlite::Lease, std::string> sql(const std::string& text) {
    // Creates an empty slot when the text is new. A reference into an unordered_map stays valid
    // when the map grows, so `slot` can be filled further down.
    auto& slot = statements[text];
    if (!slot) {
      auto statement = std::make_unique<sqlite::Statement>(db.get(), text);
      if (!*statement) {
        // The code is taken before the entry is erased, since erasing destroys the statement that
        // holds it.
        const int rc = statement->prepare_status();
        statements.erase(text);
        return std::unexpected(failure(rc));
      }
      slot = std::move(statement);
    }
    return sqlite::Lease(slot->start());
  }

  std::expected<void, std::string> exec(const char* text) {
    const int rc = sqlite3_exec(db.get(), text, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(failure(rc));
    return {};
  }

  // Runs a statement that answers no rows.
  std::expected<void, std::string> run(sqlite::Statement& statement) {
    // One step carries out an INSERT, UPDATE or DELETE completely. A returned row also counts as
    // success and is left unread.
    const int rc = statement.step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return std::unexpected(failure(rc));
    return {};
  }

  // An immediate transaction: the write lock is taken at its start (waiting up to the busy
  // time-out), so it never fails half-way for want of it; rolled back unless committed.
  class Transaction {
   public:
    // Takes nothing by itself: `begin` opens the transaction, and the caller must already hold
    // `mutex` and keep it until this object is gone. SQLite does not nest transactions, so helpers
    // such as `record_published` and `insert_file` rely on the caller's instead of opening one.
    explicit Transaction(Impl& impl) : impl_(impl) {}
    std::expected<void, std::string> begin() {
      auto begun = impl_.exec("BEGIN IMMEDIATE");
      // When BEGIN fails there is nothing to undo, and the flag keeps the destructor from rolling
      // back.
      open_ = begun.has_value();
      // The write lock held, nothing else can be written: the moment to look at the version.
      if (open_) (void)impl_.check_version();
      return begun;
    }
    // A failed COMMIT leaves the flag set, so the destructor rolls back and the connection is free
    // for the next transaction.
    std::expected<void, std::string> commit() {
      auto done = impl_.exec("COMMIT");
      if (done) open_ = false;
      return done;
    }
    ~Transaction() {
      // Runs when a method returns early with an error, so the rows it had already written go too.
      // The result is not looked at, since a destructor has no one to report it to.
      if (open_) sqlite3_exec(impl_.db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

   private:
    Impl& impl_;
    bool open_ = false;
  };

  // Adds one row to `files` and raises its batch's count with it, so the caller needs a
  // transaction around both. Without a batch the row stands on its own and nothing is counted.
  std::expected<void, std::string> insert_file(InstallationId installation, const ContentKey& key, const Digest& full,
                                               const Source& source, std::optional<BatchId> batch,
                                               std::string_view name) {
    auto insert = sql(
        "INSERT INTO files(installation, size, partial, full, added, source_kind, source_label, batch, name) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!insert) return std::unexpected(insert.error());
    auto& s = **insert;
    // Values are bound by position, so this chain and the ones below it must follow the column
    // list above exactly.
    s.bind(installation).bind(static_cast<std::int64_t>(key.size)).bind_blob(key.partial).bind_blob(full);
    s.bind(now_ms()).bind(source_kind_name(source.kind)).bind(source.label);
    if (batch) s.bind(*batch);
    else s.bind_null();
    s.bind(name);
    if (auto done = run(s); !done) return done;
    note_content(installation, key.size, key.partial, in_files);
    if (batch) {
      auto count = sql("UPDATE batches SET added = added + 1 WHERE id = ?");
      if (!count) return std::unexpected(count.error());
      (*count)->bind(*batch);
      return run(**count);
    }
    return {};
  }

  // Announces one copy in `pending` before it gets its final name, so that `known` can find it and
  // `reconcile` can settle it after a crash. The installation is taken from the batch row rather
  // than passed in.
  std::expected<void, std::string> begin_one(BatchId batch, const ContentKey& copy, std::string_view name_hint,
                                             CopyTicket& ticket) {
    if (!copy.full) return std::unexpected(_("A copy is recorded only with its full content hash."));
    auto insert = sql(
        "INSERT INTO pending(installation, batch, size, partial, full, name_hint, started) "
        "SELECT installation, id, ?, ?, ?, ?, ? FROM batches WHERE id = ?");
    if (!insert) return std::unexpected(insert.error());
    (*insert)->bind(static_cast<std::int64_t>(copy.size)).bind_blob(copy.partial).bind_blob(*copy.full);
    (*insert)->bind(name_hint).bind(now_ms()).bind(batch);
    if (auto done = run(**insert); !done) return done;
    // The INSERT takes its row from a SELECT on `batches`. For an unknown batch that selects
    // nothing, and SQLite reports success with 0 changes, so the count has to be checked.
    if (sqlite3_changes(db.get()) != 1) return std::unexpected(_("The import record has no such batch."));
    note_content_everywhere(copy.size, copy.partial);
    // The ticket is the row's id, read before another insert on this connection can replace it;
    // `mutex` is held throughout.
    ticket = CopyTicket{sqlite3_last_insert_rowid(db.get())};
    return {};
  }

  // Records the announced copies as published under their names, inside the caller's
  // transaction: each taken out of `pending` and put into `files` with two statements, and
  // each batch's count raised once.
  std::expected<void, std::string> record_published(std::span<const PublishedCopy> copies) {
    // What a batch's files need in common: its source, read once, and how many of the copies
    // belong to it. For 30 copies of one batch that makes 30 deletes, 30 inserts, one query for
    // the source and a single UPDATE that adds 30.
    struct Counted {
      Source source;
      std::int64_t added = 0;
    };
    std::vector<std::pair<BatchId, Counted>> batches;  // a group has one batch, most of the time
    const std::int64_t now = now_ms();
    for (const auto& copy : copies) {
      // A ticket of 0 stands for a copy that was never announced, as when it was begun without a
      // batch.
      if (copy.ticket.id == 0) continue;
      // Takes the row out and hands back its content in the same statement, so the content
      // recorded is the one announced, not one the caller passes again.
      auto take = sql("DELETE FROM pending WHERE id = ? RETURNING installation, batch, size, partial, full");
      if (!take) return std::unexpected(take.error());
      auto& s = **take;
      s.bind(copy.ticket.id);
      // SQLite makes all the changes of a DELETE with RETURNING during its first step, so one step
      // is enough to remove the row and read it.
      const int rc = s.step();
      // No row came back, so the ticket was settled before or its batch is gone. The error makes
      // the caller roll back the whole group, the copies already handled included.
      if (rc == SQLITE_DONE) return std::unexpected(_("The import record has no such copy."));
      if (rc != SQLITE_ROW) return std::unexpected(failure(rc));
      const InstallationId installation = s.integer(0);
      const BatchId batch = s.integer(1);
      const auto size = static_cast<std::uint64_t>(s.integer(2));
      const Digest partial = digest_of(s.blob(3)).value_or(Digest{});
      const Digest full = digest_of(s.blob(4)).value_or(Digest{});
      s.done();
      auto counted = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == batch; });
      if (counted == batches.end()) {
        auto source = sql("SELECT source_kind, source_label FROM batches WHERE id = ?");
        if (!source) return std::unexpected(source.error());
        (*source)->bind(batch);
        const int found = (*source)->step();
        if (found == SQLITE_DONE) return std::unexpected(_("The import record has no such copy."));
        if (found != SQLITE_ROW) return std::unexpected(failure(found));
        batches.push_back({batch, Counted{{source_kind_from_name((*source)->text(0)).value_or(SourceKind::Drop),
                                           (*source)->text(1)},
                                          0}});
        // `push_back` may have moved the elements, so the iterator is taken anew.
        counted = std::prev(batches.end());
      }
      auto insert = sql(
          "INSERT INTO files(installation, size, partial, full, added, source_kind, source_label, batch, name) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
      if (!insert) return std::unexpected(insert.error());
      auto& i = **insert;
      i.bind(installation).bind(static_cast<std::int64_t>(size)).bind_blob(partial).bind_blob(full);
      i.bind(now).bind(source_kind_name(counted->second.source.kind)).bind(counted->second.source.label);
      i.bind(batch).bind(copy.name);
      if (auto done = run(i); !done) return done;
      // Now held as a recorded file. The fingerprint's pending bit stays set, which costs a query
      // that finds nothing.
      note_content(installation, size, partial, in_files);
      ++counted->second.added;
    }
    for (const auto& [batch, counted] : batches) {
      auto count = sql("UPDATE batches SET added = added + ? WHERE id = ?");
      if (!count) return std::unexpected(count.error());
      (*count)->bind(counted.added).bind(batch);
      if (auto done = run(**count); !done) return done;
    }
    return {};
  }
};

namespace {

// Tells `open` what to do next. `SetAside` means that the file's content is the obstacle, and it
// may be renamed out of the way. `Unavailable` means that it cannot be written and stays where it
// is; `Busy`, that another program holds it and it must not be touched.
enum class OpenProblem { None, SetAside, Unavailable, Busy };
// `db` is set only when `problem` is `None`; the failing paths of `try_open` close it before they
// return.
struct Opened {
  sqlite::Database db;
  OpenProblem problem = OpenProblem::None;
  std::string detail;
};

// Opens the file, checks it and brings its schema up to date. The order matters: the time-out is
// set before anything can meet a lock, the damage check comes before the migrations, and the
// version is read only with the write lock held.
Opened try_open(const fs::path& file, std::chrono::milliseconds busy_timeout) {
  Opened opened;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  // Owned before the result is looked at, because SQLite usually hands out a handle even when
  // opening fails, and that handle must be closed too.
  opened.db.reset(raw);
  auto problem = [&](int code) {
    // The message belongs to the connection, so it is copied before the connection is closed two
    // lines further on.
    opened.detail = opened.db ? sqlite3_errmsg(opened.db.get()) : sqlite3_errstr(code);
    opened.problem = (code == SQLITE_BUSY || code == SQLITE_LOCKED) ? OpenProblem::Busy : OpenProblem::SetAside;
    opened.db.reset();
    return std::move(opened);
  };
  if (rc != SQLITE_OK) return problem(rc);
  // With plain codes the comparisons with SQLITE_BUSY work: the extended code 517 (5 + 2 * 256)
  // arrives as 5.
  sqlite3_extended_result_codes(opened.db.get(), 0);
  sqlite3_busy_timeout(opened.db.get(), static_cast<int>(busy_timeout.count()));
  // SQLite falls back to opening a file read-only when it may not write it, and reports success.
  // Asking here finds that out now instead of at the first write.
  if (sqlite3_db_readonly(opened.db.get(), "main") == 1) {
    opened.problem = OpenProblem::Unavailable;
    opened.detail = _("it can only be read");
    opened.db.reset();
    return opened;
  }
  sqlite3* db = opened.db.get();
  // journal_mode is the first thing that reads the file: a file that is no database fails here.
  sqlite3_stmt* raw_statement = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &raw_statement, nullptr);
  sqlite::StatementHandle journal(raw_statement);
  if (rc != SQLITE_OK) return problem(rc);
  rc = sqlite3_step(journal.get());
  if (rc != SQLITE_ROW) return problem(rc);
  journal.reset();
  // synchronous=NORMAL: with the log, a commit survives a crash of the program (and only a
  // power cut may lose the last ones, never the file). The larger page cache keeps the content
  // indexes' upper levels in memory while a walk stores a million entries.
  for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON", "PRAGMA cache_size=-16384"})
    if (rc = sqlite3_exec(db, pragma, nullptr, nullptr, nullptr); rc != SQLITE_OK) return problem(rc);
  // A file cut short or overwritten in part reads fine until its damaged pages are reached;
  // the quick check reads them all once, here, so the damage is found at the start.
  sqlite::Statement check(db, "PRAGMA quick_check(1)");
  if (!check) return problem(check.prepare_status());
  rc = check.start().step();
  if (rc != SQLITE_ROW) return problem(rc);
  // A damaged file is reported as a row of text, not as an error code; a sound one answers the
  // single row "ok".
  if (check.text(0) != "ok") {
    opened.problem = OpenProblem::SetAside;
    opened.detail = check.text(0);
    opened.db.reset();
    return opened;
  }
  check.start();
  // Migrating under the write lock, so two programs starting at once migrate once.
  if (rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); rc != SQLITE_OK) return problem(rc);
  // Read after BEGIN IMMEDIATE. Read before it, the version could be raised by another program in
  // between, and the same steps would run twice.
  sqlite::Statement version_query(db, "PRAGMA user_version");
  if (!version_query || version_query.start().step() != SQLITE_ROW) {
    rc = sqlite3_errcode(db);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return problem(rc);
  }
  const auto version = version_query.integer(0);
  version_query.start();
  // An older program does not know what a newer schema means, so it neither uses nor changes the
  // file; `open` sets it aside as a whole.
  if (version > schema_version) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    opened.problem = OpenProblem::SetAside;
    opened.detail = fill(_("it was written by a newer Veskari Desktop (schema {version})"), {{"version", version}});
    opened.db.reset();
    return opened;
  }
  for (const auto& step : migrations) {
    // With `version` 3, steps 1 to 3 are passed over and 4 and 5 run. All of them share one
    // transaction, so a failure in step 5 takes back step 4 as well.
    if (step.version <= version) continue;
    rc = sqlite3_exec(db, step.sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      const std::string set = join_text("PRAGMA user_version=", step.version);
      rc = sqlite3_exec(db, set.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
      auto failed = problem(rc);
      return failed;  // the handle's close rolls the transaction back
    }
  }
  if (rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); rc != SQLITE_OK) return problem(rc);
  return opened;
}

// Renaming an entry needs both write and search permission on its folder.
bool folder_writable(const fs::path& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

}  // namespace

// Always answers an object. When the record cannot be used, `db` stays empty, `available` answers
// false and `take_notice` has the reason, so callers go on importing without it.
std::unique_ptr<ImportRecord> ImportRecord::open(const RecordOptions& options) {
  auto impl = std::make_unique<Impl>();
  impl->file = options.folder / record_file_name;
  impl->stamp_settle = options.stamp_settle;
  if (auto made = create_folders(options.folder); !made) {
    impl->notice = fill(_("The import record cannot be kept in {folder}: {error}. Imports still work, but Veskari "
                          "Desktop cannot tell which files are already in the archive."),
                        {{"folder", options.folder.string()}, {"error", os_error_text(made.error())}});
    return std::unique_ptr<ImportRecord>(new ImportRecord(std::move(impl)));
  }
  auto opened = try_open(impl->file, options.busy_timeout);
  // Only a file whose content is the obstacle is moved, and only when the folder allows it;
  // otherwise the first result stands and ends in one of the notices below.
  if (opened.problem == OpenProblem::SetAside && folder_writable(options.folder)) {
    // Set aside rather than deleted: it may still be of use to someone repairing it.
    const std::string aside = set_aside_name(impl->file);
    fs::path target = options.folder / aside;
    // `rename` would silently replace an existing file, so a free name is looked for first: the
    // plain one, then with "-2", "-3" and so on.
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n) target = options.folder / join_text(aside, "-", n);
    if (::rename(impl->file.c_str(), target.c_str()) == 0) {
      // The log and its index belong to the old file and must not be left beside the new one,
      // which would have the same names for its own.
      for (const char* suffix : {"-wal", "-shm"}) {
        const fs::path side = impl->file.string() + suffix;
        const fs::path side_target = target.string() + suffix;
        // A side file that does not exist is normal. One that cannot be moved is deleted, so that
        // it is not taken for the new record's.
        if (::rename(side.c_str(), side_target.c_str()) != 0 && errno != ENOENT) ::unlink(side.c_str());
      }
      impl->notice = fill(_("The import record could not be read ({detail}) and was set aside as {name}; a new one "
                            "was started, so files imported before are recognised again only once the archive has "
                            "been looked through."),
                          {{"detail", opened.detail}, {"name", target.filename().string()}});
      // Starts over with no file under the name, so a new one is created. Should this fail too,
      // the notice just set is replaced by the one for the new problem.
      opened = try_open(impl->file, options.busy_timeout);
    }
  }
  if (opened.problem == OpenProblem::None) {
    impl->db = std::move(opened.db);
  } else if (opened.problem == OpenProblem::Busy) {
    impl->notice = _("The import record is in use by another Veskari Desktop; try again in a moment. Imports still "
                     "work, but Veskari Desktop cannot tell which files are already in the archive.");
  } else {
    impl->notice = fill(_("The import record {file} cannot be used ({detail}). Imports still work, but Veskari "
                          "Desktop cannot tell which files are already in the archive."),
                        {{"file", impl->file.string()}, {"detail", opened.detail}});
  }
  return std::unique_ptr<ImportRecord>(new ImportRecord(std::move(impl)));
}

ImportRecord::ImportRecord(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ImportRecord::~ImportRecord() = default;

// Needs no lock: the connection is put in place by `open`, before anyone else has the object, and
// is not replaced afterwards.
bool ImportRecord::available() const { return impl_->db != nullptr; }

std::optional<std::string> ImportRecord::take_notice() {
  std::lock_guard lock(impl_->mutex);
  // Handing it out also clears it, so a second call answers nothing.
  return std::exchange(impl_->notice, std::nullopt);
}

std::filesystem::path ImportRecord::file() const { return impl_->file; }

// Finds or creates the row of an installation. The identity file in its state folder names it, so
// it is still recognised after it has moved; the path serves when that file is missing. Three
// cases need care: a moved installation keeps its row, a copied one gets an identity of its own,
// and one whose identity cannot be written is known by its path.
std::expected<InstallationId, std::string> ImportRecord::installation(const fs::path& instance,
                                                                      const fs::path& state_dir) {
  if (!available()) return 0;
  std::error_code ec;
  // Links and dots are resolved, so that two spellings of the same folder give one path. When that
  // fails, the path is at least tidied as text.
  fs::path path = fs::weakly_canonical(instance, ec);
  if (ec) path = instance.lexically_normal();
  const fs::path identity_file = state_dir / identity_file_name;
  // Where the state folder lies inside the installation, used to look for the identity at the path
  // stored before. With the instance /a/one and the state /a/one/state this is "state", so for a
  // stored path /a/two the file is looked for in /a/two/state.
  const fs::path relative_state = state_dir.lexically_relative(instance);

  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  // One write transaction from reading the identity file to storing the installation: two
  // programs meeting a new installation at once would otherwise both find it unknown, and the
  // second would store the identity the first had just written a second time.
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
  std::optional<std::string> uid = read_identity(identity_file);
  struct Row {
    InstallationId id;
    fs::path path;
  };
  using Found = std::expected<std::optional<Row>, std::string>;
  // Looks an installation up by one column. `column` comes from the literals "uid" and "path"
  // below and goes into the text; the value is bound. Found by path, the row also supplies the
  // uid, so that a lost identity file can be written again with the old identity.
  auto find = [&](const std::string& column, const std::string& value) -> Found {
    auto query = impl.sql("SELECT id, path, uid FROM installations WHERE " + column + " = ? ORDER BY id LIMIT 1");
    if (!query) return std::unexpected(query.error());
    auto& s = **query;
    s.bind(value);
    const int rc = s.step();
    if (rc == SQLITE_DONE) return std::nullopt;
    if (rc != SQLITE_ROW) return std::unexpected(impl.failure(rc));
    Row row{s.integer(0), s.text(1)};
    if (column == "path") uid = s.text(2);
    return row;
  };
  auto write_identity = [&](const std::string& id) {
    (void)create_folders(state_dir);
    // The line end written here is what `read_identity` trims off.
    return write_file_atomic(identity_file, id + "\n", 0644).has_value();
  };

  std::optional<Row> row;
  if (uid) {
    auto found = find("uid", *uid);
    if (!found) return std::unexpected(found.error());
    row = *found;
    if (row && row->path != path && !relative_state.empty()) {
      // Moved, or copied: a copy's original still holds the same identity where it was.
      const auto original = read_identity(row->path / relative_state / identity_file_name);
      // The old place still holds this identity, so the folder was copied, not moved. Two names
      // for one folder are no copy either, and `equivalent` sorts those out.
      if (original == uid && row->path != path) {
        std::error_code same_ec;
        if (!fs::equivalent(row->path, path, same_ec)) {
          uid = random_hex(16);
          // Without an identity file of its own, the copy is known by its path. Each later call
          // reads the original's identity again, comes through here and arrives at the same
          // "path:" text.
          if (!write_identity(*uid)) uid = "path:" + path.string();
          row.reset();
        }
      }
    }
  } else {
    // No identity here yet, or it was lost: a record of this very path is this installation's.
    auto found = find("path", path.string());
    if (!found) return std::unexpected(found.error());
    row = *found;
    // Neither an identity nor a row for this path: a new installation.
    if (!row) uid = random_hex(16);
    // With a row found by path, `uid` is already that row's and is only written back; if writing
    // fails, it is kept all the same. A new installation whose identity cannot be written falls
    // back to its path, since a random identity would be lost and another row made each time.
    if (!write_identity(*uid)) uid = row ? uid : std::optional<std::string>("path:" + path.string());
  }
  // The uid may be a new one or the "path:" text. A random one is not found here and leads to the
  // insert; the "path:" text is found from the second call on.
  if (!row) {
    auto found = find("uid", *uid);
    if (!found) return std::unexpected(found.error());
    row = *found;
  }
  if (row) {
    // Stores the present path, which is how a moved installation's row follows it.
    auto update = impl.sql("UPDATE installations SET path = ?, seen = ? WHERE id = ?");
    if (!update) return std::unexpected(update.error());
    (*update)->bind(path.string()).bind(now_ms()).bind(row->id);
    if (auto done = impl.run(**update); !done) return std::unexpected(done.error());
    if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
    return row->id;
  }
  auto insert = impl.sql("INSERT INTO installations(uid, path, seen) VALUES(?, ?, ?)");
  if (!insert) return std::unexpected(insert.error());
  (*insert)->bind(*uid).bind(path.string()).bind(now_ms());
  if (auto done = impl.run(**insert); !done) return std::unexpected(done.error());
  const InstallationId id = sqlite3_last_insert_rowid(impl.db.get());
  if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  return id;
}

// Answers an empty path both while the record is unavailable and for an installation it does not
// know; only a failed query is an error.
std::expected<std::filesystem::path, std::string> ImportRecord::installation_path(InstallationId installation) {
  if (!available()) return fs::path();
  std::lock_guard lock(impl_->mutex);
  auto query = impl_->sql("SELECT path FROM installations WHERE id = ?");
  if (!query) return std::unexpected(query.error());
  (*query)->bind(installation);
  const int rc = (*query)->step();
  if (rc == SQLITE_DONE) return fs::path();
  if (rc != SQLITE_ROW) return std::unexpected(impl_->failure(rc));
  return fs::path((*query)->text(0));
}

// Opens a batch in the state "running" with this process as its owner, and drops old batches in
// the same transaction. It answers 0 while the record is unavailable, and the methods that take a
// batch do nothing for 0, so an import can run through them unchanged.
std::expected<BatchId, std::string> ImportRecord::begin_batch(InstallationId installation, const Source& source) {
  if (!available()) return 0;
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
  auto insert = impl.sql(
      "INSERT INTO batches(installation, started, source_kind, source_label, state, owner_pid, owner_session) "
      "VALUES(?, ?, ?, ?, 'running', ?, ?)");
  if (!insert) return std::unexpected(insert.error());
  (*insert)->bind(installation).bind(now_ms()).bind(source_kind_name(source.kind)).bind(source.label);
  (*insert)->bind(static_cast<std::int64_t>(::getpid())).bind(impl.session);
  if (auto done = impl.run(**insert); !done) return std::unexpected(done.error());
  const BatchId batch = sqlite3_last_insert_rowid(impl.db.get());
  // Keeps the newest `batches_kept` batches of the installation and those still running, however
  // old. The foreign keys remove the skips and left-out names of a deleted batch, while its files
  // stay recorded with no batch. The new batch has the highest id and is running, so it is not
  // touched.
  auto prune = impl.sql(
      "DELETE FROM batches WHERE installation = ?1 AND state != 'running' AND id NOT IN "
      "(SELECT id FROM batches WHERE installation = ?1 ORDER BY id DESC LIMIT ?2)");
  if (!prune) return std::unexpected(prune.error());
  (*prune)->bind(installation).bind(static_cast<std::int64_t>(batches_kept));
  if (auto done = impl.run(**prune); !done) return std::unexpected(done.error());
  if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  return batch;
}

// Raises the count without naming any files. One statement is a transaction of its own, so none is
// opened here.
std::expected<void, std::string> ImportRecord::note_already(BatchId batch, std::size_t count) {
  if (!available() || batch == 0 || count == 0) return {};
  std::lock_guard lock(impl_->mutex);
  auto update = impl_->sql("UPDATE batches SET already = already + ? WHERE id = ?");
  if (!update) return std::unexpected(update.error());
  (*update)->bind(static_cast<std::int64_t>(count)).bind(batch);
  return impl_->run(**update);
}

// Stores the names and raises the count in one transaction, so the number shown agrees with the
// rows written here even when an insert fails.
std::expected<void, std::string> ImportRecord::note_already(BatchId batch, std::span<const std::string> items) {
  if (!available() || batch == 0 || items.empty()) return {};
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return begun;
  for (const auto& item : items) {
    auto insert = impl.sql("INSERT INTO batch_known(batch, item) VALUES(?, ?)");
    if (!insert) return std::unexpected(insert.error());
    (*insert)->bind(batch).bind(item);
    if (auto done = impl.run(**insert); !done) return done;
  }
  auto update = impl.sql("UPDATE batches SET already = already + ? WHERE id = ?");
  if (!update) return std::unexpected(update.error());
  (*update)->bind(static_cast<std::int64_t>(items.size())).bind(batch);
  if (auto done = impl.run(**update); !done) return done;
  return transaction.commit();
}

// The reason and the count are written together: either both are there or neither is.
std::expected<void, std::string> ImportRecord::note_skipped(BatchId batch, std::string_view item,
                                                            std::string_view reason) {
  if (!available() || batch == 0) return {};
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return begun;
  auto insert = impl.sql("INSERT INTO skips(batch, item, reason) VALUES(?, ?, ?)");
  if (!insert) return std::unexpected(insert.error());
  (*insert)->bind(batch).bind(item).bind(reason);
  if (auto done = impl.run(**insert); !done) return done;
  auto update = impl.sql("UPDATE batches SET skipped = skipped + 1 WHERE id = ?");
  if (!update) return std::unexpected(update.error());
  (*update)->bind(batch);
  if (auto done = impl.run(**update); !done) return done;
  return transaction.commit();
}

// Closes the batch whatever state it was in. Once it is no longer "running", `begin_batch` may
// prune it, and `reconcile` takes on the copies it left pending.
std::expected<void, std::string> ImportRecord::end_batch(BatchId batch, BatchState state) {
  if (!available() || batch == 0) return {};
  std::lock_guard lock(impl_->mutex);
  auto update = impl_->sql("UPDATE batches SET state = ?, ended = ? WHERE id = ?");
  if (!update) return std::unexpected(update.error());
  (*update)->bind(batch_state_name(state)).bind(now_ms()).bind(batch);
  return impl_->run(**update);
}

std::expected<std::vector<Batch>, std::string> ImportRecord::batches(InstallationId installation, std::size_t limit) {
  std::vector<Batch> out;
  if (!available()) return out;
  std::lock_guard lock(impl_->mutex);
  auto query = impl_->sql(
      "SELECT id, started, ended, source_kind, source_label, state, added, already, skipped FROM batches "
      "WHERE installation = ? ORDER BY id DESC LIMIT ?");
  if (!query) return std::unexpected(query.error());
  auto& s = **query;
  s.bind(installation).bind(static_cast<std::int64_t>(limit));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    Batch batch;
    batch.id = s.integer(0);
    batch.started = s.integer(1);
    // NULL until the batch has ended, and `ended` is then left unset.
    if (!s.is_null(2)) batch.ended = s.integer(2);
    batch.source = {source_kind_from_name(s.text(3)).value_or(SourceKind::Drop), s.text(4)};
    batch.state = batch_state_from_name(s.text(5));
    batch.added = static_cast<std::size_t>(s.integer(6));
    batch.already = static_cast<std::size_t>(s.integer(7));
    batch.skipped = static_cast<std::size_t>(s.integer(8));
    out.push_back(std::move(batch));
  }
  // Reached after an error as well as after the last row; rows read before an error are not handed
  // out as if they were all.
  if (rc != SQLITE_DONE) return std::unexpected(impl_->failure(rc));
  return out;
}

std::expected<std::vector<Skip>, std::string> ImportRecord::skips(BatchId batch) {
  std::vector<Skip> out;
  if (!available()) return out;
  std::lock_guard lock(impl_->mutex);
  // Rows get rising rowids as they are added, so this is the order in which the items were
  // skipped.
  auto query = impl_->sql("SELECT item, reason FROM skips WHERE batch = ? ORDER BY rowid");
  if (!query) return std::unexpected(query.error());
  auto& s = **query;
  s.bind(batch);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back({s.text(0), s.text(1)});
  if (rc != SQLITE_DONE) return std::unexpected(impl_->failure(rc));
  return out;
}

// Lends the connection out with `mutex` held. The callback must not call this record's own
// methods, which would wait for the same mutex for ever, and must not keep the pointer. While the
// record is unavailable it is not called at all and the answer is success.
std::expected<void, std::string> ImportRecord::read(
    const std::function<std::expected<void, std::string>(sqlite3*)>& query) {
  if (!available()) return {};
  std::lock_guard lock(impl_->mutex);
  return query(impl_->db.get());
}

// Tells where a content is already held, in steps of rising cost: the fingerprints, then rows of
// the same size and partial hash, then the ends of indexed files not read yet, then full hashes.
// Only an equal full hash counts. For a file of 200000 bytes the partial hash covers 131072, so
// 68928 bytes in the middle are compared by the full hash alone.
std::expected<std::optional<Known>, std::string> ImportRecord::known(InstallationId installation,
                                                                     const ContentKey& key, int open_file) {
  if (!available()) return std::nullopt;
  // A possible match copied out of the database, so that the files can be read without holding the
  // connection. `root` is set only for indexed files and tells them apart from rows that have no
  // file to open.
  struct Candidate {
    Place place;
    std::string name;
    std::optional<Digest> full;
    fs::path root;        // for indexed files whose full hash is not known yet
    bool unread = false;  // an indexed file whose ends were not read yet
  };
  std::vector<Candidate> candidates;
  {
    auto& impl = *impl_;
    auto maybe = impl.may_know(installation, key);
    if (!maybe) return std::unexpected(maybe.error());
    const unsigned holders = *maybe;
    // The common end for a new file: nothing of its size and partial hash, so no query and no
    // reading.
    if (holders == 0) return std::nullopt;
    std::lock_guard lock(impl_->mutex);
    const auto size = static_cast<std::int64_t>(key.size);
    // The indexes are named: without statistics the planner may prefer a primary key's first
    // column, which means reading every entry of the installation.
    int rc;
    // The record's files and the copies being made: a name and a full hash each.
    auto named = [&](const std::string& query, Place place) -> std::expected<void, std::string> {
      // Both callers give a query that selects a name and a full hash and takes the same three
      // values in the same order.
      auto rows = impl.sql(query);
      if (!rows) return std::unexpected(rows.error());
      (*rows)->bind(installation).bind(size).bind_blob(key.partial);
      while ((rc = (*rows)->step()) == SQLITE_ROW)
        candidates.push_back({place, (*rows)->text(0), digest_of((*rows)->blob(1)), {}});
      if (rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
      return {};
    };
    if (holders & Impl::in_files)
      if (auto found = named("SELECT name, full FROM files INDEXED BY files_by_content "
                             "WHERE installation = ? AND size = ? AND partial = ?",
                             Place::Record);
          !found)
        return std::unexpected(found.error());
    if (holders & Impl::in_index) {
      // The join supplies the folder the indexed path is relative to, which is needed to open the
      // file later. Rows without a partial hash are taken along whatever their content is, since
      // only their size is known.
      auto indexed = impl.sql(
          "SELECT i.place, i.path, i.full, r.path, i.partial IS NULL FROM indexed i INDEXED BY indexed_by_content "
          "JOIN index_roots r "
          "ON r.installation = i.installation AND r.place = i.place "
          "WHERE i.installation = ? AND i.size = ? AND (i.partial = ? OR i.partial IS NULL)");
      if (!indexed) return std::unexpected(indexed.error());
      (*indexed)->bind(installation).bind(size).bind_blob(key.partial);
      while ((rc = (*indexed)->step()) == SQLITE_ROW) {
        const auto place = (*indexed)->text(0) == place_key(Place::Archive) ? Place::Archive : Place::Sink;
        candidates.push_back({place, (*indexed)->text(1),
                              (*indexed)->is_null(2) ? std::nullopt : digest_of((*indexed)->blob(2)),
                              fs::path((*indexed)->text(3)), (*indexed)->integer(4) != 0});
      }
      if (rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
    }
    if (holders & Impl::in_pending)
      if (auto found = named("SELECT name_hint, full FROM pending INDEXED BY pending_by_content "
                             "WHERE installation = ? AND size = ? AND partial = ?",
                             Place::Copying);
          !found)
        return std::unexpected(found.error());
  }
  // Indexed files of the same size not read yet: their keys are taken now, and kept; those
  // whose partial hash differs (or that are gone, or changed size) are no candidates.
  std::vector<const Candidate*> gone_files;
  // The lock has been released by now and is taken again only to store a result, so reading many
  // files does not hold up other threads.
  for (auto& candidate : candidates) {
    if (!candidate.unread) continue;
    const UniqueFd fd = open_below(candidate.root, candidate.name);
    // Only these two errors mean that the file is no longer there. After another failure, such as
    // a missing permission, the row is left for a later try.
    const bool gone = !fd && (errno == ENOENT || errno == ENOTDIR);
    struct stat info;
    std::optional<ContentKey> indexed;
    if (fd && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) == key.size)
      if (auto taken = content_key(fd.get(), key.size)) indexed = std::move(*taken);
    if (indexed) {
      std::lock_guard lock(impl_->mutex);
      // The size and the NULL in the condition keep the key from landing on a row that a walk has
      // replaced while the file was being read.
      auto store = impl_->sql(
          "UPDATE indexed SET partial = ?, full = ? "
          "WHERE installation = ? AND place = ? AND path = ? AND size = ? AND partial IS NULL");
      if (store) {
        (*store)->bind_blob(indexed->partial);
        if (indexed->full) (*store)->bind_blob(*indexed->full);
        else (*store)->bind_null();
        (*store)->bind(installation).bind(place_key(candidate.place)).bind(candidate.name);
        (*store)->bind(static_cast<std::int64_t>(key.size));
        // Stored for the next lookup, with its real fingerprint. The lookup goes on even when
        // storing fails, since the key is in hand.
        if (impl_->run(**store)) impl_->note_content(installation, key.size, indexed->partial, Impl::in_index);
      }
    }
    if (gone) gone_files.push_back(&candidate);
    // From here the flag means "leave out". The hash of a candidate that stays is now known to
    // equal the wanted one; when the file was small enough to be read whole, its full hash is
    // known as well.
    candidate.unread = !indexed || indexed->partial != key.partial;  // left out below
    if (!candidate.unread) candidate.full = indexed->full;
  }
  if (!gone_files.empty()) {
    // Gone since the walk saw them: forgotten now, in one transaction, so that the lookups of
    // their size do not try them again until the next walk. Only a saving for next time.
    std::lock_guard lock(impl_->mutex);
    Impl::Transaction transaction(*impl_);
    if (transaction.begin()) {
      bool forgotten = true;
      for (const Candidate* candidate : gone_files) {
        // Deletes only a row that is still unread and of this size, so a file that came back and
        // was stored again in the meantime stays.
        auto forget = impl_->sql(
            "DELETE FROM indexed WHERE installation = ? AND place = ? AND path = ? AND size = ? AND partial IS NULL");
        if (!forget) {
          forgotten = false;
          break;
        }
        (*forget)->bind(installation).bind(place_key(candidate->place)).bind(candidate->name);
        (*forget)->bind(static_cast<std::int64_t>(key.size));
        if (!impl_->run(**forget)) {
          forgotten = false;
          break;
        }
      }
      // After a failure nothing is committed and the rows stay, which only means that these files
      // are tried again.
      if (forgotten) (void)transaction.commit();
    }
  }
  std::erase_if(candidates, [](const Candidate& candidate) { return candidate.unread; });
  if (candidates.empty()) return std::nullopt;

  // Something has the same size and partial hash: only the whole content decides.
  Digest full{};
  // The caller's full hash is used when it has one, which spares reading its file; otherwise the
  // file is read here, once for all the candidates.
  if (key.full) {
    full = *key.full;
  } else {
    auto hashed = full_hash(open_file, key.size);
    if (!hashed) return std::unexpected(hashed.error());
    full = *hashed;
  }
  // What the archive or the queue holds answers before the history: a file recorded once may
  // have left both since, and the caller tells that only by looking where it was put.
  auto rank = [](Place place) { return place == Place::Record ? 4 : static_cast<int>(place); };
  // The first candidate with the right content is the answer, so the order decides which place is
  // named when several hold it.
  std::sort(candidates.begin(), candidates.end(),
            [&](const Candidate& a, const Candidate& b) { return rank(a.place) < rank(b.place); });
  for (auto& candidate : candidates) {
    // Done inside the loop, so candidates after the first match are not read. Only indexed files
    // get here; a row of `files` or `pending` has no root and is judged by its stored hash.
    if (!candidate.full && !candidate.root.empty()) {
      // The indexed file's full hash, taken now that it is needed, and kept.
      const UniqueFd fd = open_below(candidate.root, candidate.name);
      candidate.full = hash_if_same_size(fd.get(), key.size);
      if (candidate.full) {
        std::lock_guard lock(impl_->mutex);
        // The condition on the partial hash makes sure that the full hash joins the key it belongs
        // to, not one stored for changed content since.
        auto store = impl_->sql(
            "UPDATE indexed SET full = ? "
            "WHERE installation = ? AND place = ? AND path = ? AND size = ? AND partial = ?");
        if (store) {
          (*store)->bind_blob(*candidate.full).bind(installation).bind(place_key(candidate.place)).bind(candidate.name);
          (*store)->bind(static_cast<std::int64_t>(key.size)).bind_blob(key.partial);
          (void)impl_->run(**store);  // only a saving for next time
        }
      }
    }
    // A candidate whose full hash could not be found compares unequal, so a file that cannot be
    // read is not reported as the same.
    if (candidate.full == full) return Known{candidate.place, candidate.name};
  }
  return std::nullopt;
}

// Announces a single copy and answers the ticket to pass to `published` or `abandoned`. One INSERT
// needs no transaction of its own; many copies are cheaper through `begin_copies`, which commits
// once.
std::expected<CopyTicket, std::string> ImportRecord::begin_copy(BatchId batch, const ContentKey& copy,
                                                                std::string_view name_hint) {
  if (!available() || batch == 0) return CopyTicket{};
  if (!copy.full) return std::unexpected(_("A copy is recorded only with its full content hash."));
  std::lock_guard lock(impl_->mutex);
  CopyTicket ticket;
  if (auto done = impl_->begin_one(batch, copy, name_hint, ticket); !done) return std::unexpected(done.error());
  return ticket;
}

// The single form of `published_copies`: wraps the ticket and name as a group of one, so both go
// through the same code.
std::expected<void, std::string> ImportRecord::published(const CopyTicket& ticket, std::string_view name) {
  if (!available() || ticket.id == 0) return {};
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return begun;
  const PublishedCopy copy{ticket, std::string(name)};
  if (auto done = impl.record_published(std::span(&copy, 1)); !done) return done;
  return transaction.commit();
}

// Announces a group in one transaction: all get a ticket or the call fails and none is pending.
// `tickets[i]` belongs to `copies[i]`. While the record is unavailable or the batch is 0, the
// tickets are empty ones, which the later calls pass over.
std::expected<std::vector<CopyTicket>, std::string> ImportRecord::begin_copies(BatchId batch,
                                                                               std::span<const CopyToBegin> copies) {
  std::vector<CopyTicket> tickets(copies.size());
  if (!available() || batch == 0 || copies.empty()) return tickets;
  // Checked for the whole group before the write lock is taken, so a missing hash costs no
  // rollback.
  for (const auto& copy : copies)
    if (!copy.copy.full) return std::unexpected(_("A copy is recorded only with its full content hash."));
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (auto done = impl.begin_one(batch, copies[i].copy, copies[i].name_hint, tickets[i]); !done)
      return std::unexpected(done.error());
  if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  return tickets;
}

std::expected<void, std::string> ImportRecord::published_copies(std::span<const PublishedCopy> copies) {
  if (!available()) return {};
  // With no real ticket in the group there is nothing to write, and the write lock is not taken
  // for it.
  if (std::none_of(copies.begin(), copies.end(), [](const PublishedCopy& copy) { return copy.ticket.id != 0; }))
    return {};
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return begun;
  if (auto done = impl.record_published(copies); !done) return done;
  return transaction.commit();
}

// Forgets an announced copy that did not get its name. Deleting a row that is already gone changes
// nothing and still succeeds.
std::expected<void, std::string> ImportRecord::abandoned(const CopyTicket& ticket) {
  if (!available() || ticket.id == 0) return {};
  std::lock_guard lock(impl_->mutex);
  auto remove = impl_->sql("DELETE FROM pending WHERE id = ?");
  if (!remove) return std::unexpected(remove.error());
  (*remove)->bind(ticket.id);
  return impl_->run(**remove);
}

// Answers the key stored for a file when its stamp is exactly the one it was hashed under, which
// saves reading it. Nothing is the usual answer for a file not seen before, and the set of numbers
// gives it without a query for that file.
std::expected<std::optional<ContentKey>, std::string> ImportRecord::hashed_key(const FileStamp& stamp) {
  if (!available()) return std::nullopt;
  auto& impl = *impl_;
  const std::uint64_t number = Impl::file_number(stamp.device, stamp.inode);
  {
    std::lock_guard lock(impl.fingerprints_mutex);
    // Only a "no" can be given from memory. A number that is in the set still needs the row,
    // because the file may have changed since or may share its number with another.
    if (impl.hashed_files &&
        std::chrono::steady_clock::now() - impl.fingerprints_checked <= Impl::fingerprints_while_busy &&
        !impl.hashed_files->contains(number))
      return std::nullopt;
  }
  std::lock_guard lock(impl_->mutex);
  if (auto checked = impl.check_version(); !checked) return std::unexpected(checked.error());
  bool loaded = false;
  {
    std::lock_guard fingerprints_lock(impl.fingerprints_mutex);
    loaded = impl.hashed_files.has_value();
  }
  // Loaded once and kept until another connection writes. `mutex` is held from here to the end, so
  // a file remembered by another thread cannot be missed between the query and the storing of the
  // set.
  if (!loaded) {
    auto all = impl.sql("SELECT device, inode FROM hashed");
    if (!all) return std::unexpected(all.error());
    std::unordered_set<std::uint64_t> files;
    int rc;
    while ((rc = (*all)->step()) == SQLITE_ROW)
      files.insert(Impl::file_number(static_cast<std::uint64_t>((*all)->integer(0)),
                                     static_cast<std::uint64_t>((*all)->integer(1))));
    if (rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
    std::lock_guard fingerprints_lock(impl.fingerprints_mutex);
    impl.hashed_files = std::move(files);
  }
  {
    std::lock_guard fingerprints_lock(impl.fingerprints_mutex);
    if (!impl.hashed_files->contains(number)) return std::nullopt;
  }
  auto query = impl_->sql("SELECT size, mtime, ctime, partial, full FROM hashed WHERE device = ? AND inode = ?");
  if (!query) return std::unexpected(query.error());
  auto& s = **query;
  s.bind(static_cast<std::int64_t>(stamp.device)).bind(static_cast<std::int64_t>(stamp.inode));
  const int rc = s.step();
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) return std::unexpected(impl_->failure(rc));
  // One difference in size, modification time or change time is enough to refuse the key. The
  // change time also moves when a program sets the modification time back.
  if (static_cast<std::uint64_t>(s.integer(0)) != stamp.size || s.integer(1) != stamp.mtime_ns ||
      s.integer(2) != stamp.ctime_ns)
    return std::nullopt;
  const auto partial = digest_of(s.blob(3));
  const auto full = digest_of(s.blob(4));
  // A digest of the wrong length makes the whole entry useless, and the file is read again.
  if (!partial || !full) return std::nullopt;
  ContentKey key;
  key.size = stamp.size;
  key.partial = *partial;
  key.full = *full;
  return key;
}

// Keeps the keys of files just read, so that `hashed_key` can answer for them. Files that do not
// qualify are passed over without an error, since this is only a saving.
std::expected<void, std::string> ImportRecord::remember_hashed(std::span<const HashedFile> files) {
  if (!available()) return {};
  const std::int64_t settle = impl_->stamp_settle.count();
  auto settled = [&](const HashedFile& file) {
    // The last change must lie more than the settling time before the reading began, because a
    // second change soon after the first could leave the same stamp. With a settling time of 100
    // and stamps of 1000 and 1050, a reading begun at 1150 is refused and one begun at 1151 is
    // kept.
    return file.key.full && file.key.size == file.stamp.size &&
           std::max(file.stamp.mtime_ns, file.stamp.ctime_ns) + settle < file.read_started_ns;
  };
  if (std::none_of(files.begin(), files.end(), settled)) return {};
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  Impl::Transaction transaction(impl);
  if (auto begun = transaction.begin(); !begun) return begun;
  const std::int64_t now = wall_clock_ns();
  for (const auto& file : files) {
    if (!settled(file)) continue;
    // The key is device and inode, so a changed file, or a new one given a freed inode, replaces
    // the older entry.
    auto put = impl.sql(
        "INSERT OR REPLACE INTO hashed(device, inode, size, mtime, ctime, partial, full, hashed) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!put) return std::unexpected(put.error());
    auto& s = **put;
    s.bind(static_cast<std::int64_t>(file.stamp.device)).bind(static_cast<std::int64_t>(file.stamp.inode));
    s.bind(static_cast<std::int64_t>(file.stamp.size)).bind(file.stamp.mtime_ns).bind(file.stamp.ctime_ns);
    s.bind_blob(file.key.partial).bind_blob(*file.key.full).bind(now);
    if (auto done = impl.run(s); !done) return done;
    // `mutex` is already held, which is the agreed order of the two locks. When the set is not
    // loaded, the later query finds the row instead.
    std::lock_guard fingerprints_lock(impl.fingerprints_mutex);
    if (impl.hashed_files) impl.hashed_files->insert(Impl::file_number(file.stamp.device, file.stamp.inode));
  }
  // Entries are dropped a year after they were hashed, whether or not they were used since, so the
  // table does not keep files long gone for ever.
  auto forget = impl.sql("DELETE FROM hashed WHERE hashed < ?");
  if (!forget) return std::unexpected(forget.error());
  (*forget)->bind(now - 365 * ns_per_day);
  if (auto done = impl.run(**forget); !done) return done;
  return transaction.commit();
}

// Settles what processes that are gone left behind. Their running batches are marked cut short;
// then each copy still pending in a batch that has ended is looked for in the Sink by content.
// Found, it is recorded as a file; not found, it is dropped. The hashing is done without the
// connection's lock, and each copy is settled in its own transaction, so those done stay done when
// a later one fails.
std::expected<Reconciled, std::string> ImportRecord::reconcile(InstallationId installation, int sink_dir) {
  Reconciled result;
  if (!available()) return result;
  struct Pending {
    std::int64_t id;
    BatchId batch;
    ContentKey key;
    Digest full;
    std::string hint;
    Source source;
  };
  std::vector<Pending> pending;
  {
    std::lock_guard lock(impl_->mutex);
    auto& impl = *impl_;
    // Batches left running by a process that is gone (or by an earlier life of this pid).
    auto running = impl.sql(
        "SELECT id, owner_pid, owner_session FROM batches WHERE installation = ? AND state = 'running'");
    if (!running) return std::unexpected(running.error());
    (*running)->bind(installation);
    // Collected first and updated after the query has ended, so the rows are not changed while
    // they are being read.
    std::vector<BatchId> gone;
    int rc;
    while ((rc = (*running)->step()) == SQLITE_ROW) {
      const auto pid = static_cast<pid_t>((*running)->integer(1));
      // A batch begun through this very record is still in progress, whatever its pid says.
      if ((*running)->text(2) == impl.session) continue;
      // Another session under this process's own pid is taken for an earlier process that had the
      // same number. Otherwise signal 0 asks whether the owner exists, and EPERM means that it
      // does.
      const bool alive = pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM);
      if (!alive) gone.push_back((*running)->integer(0));
    }
    if (rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
    for (BatchId batch : gone) {
      // The second look at the state covers an owner that ended its batch in the meantime: the row
      // then stays as it is and adds 0 to the count.
      auto update = impl.sql("UPDATE batches SET state = 'cut-short', ended = ? WHERE id = ? AND state = 'running'");
      if (!update) return std::unexpected(update.error());
      (*update)->bind(now_ms()).bind(batch);
      if (auto done = impl.run(**update); !done) return std::unexpected(done.error());
      result.batches_cut_short += static_cast<std::size_t>(sqlite3_changes(impl.db.get()));
    }
    // Batches still running are left out, since their copies may yet be published by their owner.
    // Those just marked cut short are included.
    auto query = impl.sql(
        "SELECT p.id, p.batch, p.size, p.partial, p.full, p.name_hint, b.source_kind, b.source_label "
        "FROM pending p JOIN batches b ON b.id = p.batch WHERE p.installation = ? AND b.state != 'running' "
        "ORDER BY p.id");
    if (!query) return std::unexpected(query.error());
    auto& s = **query;
    s.bind(installation);
    while ((rc = s.step()) == SQLITE_ROW) {
      Pending row{s.integer(0), s.integer(1), {}, {}, s.text(5), {}};
      row.key.size = static_cast<std::uint64_t>(s.integer(2));
      row.key.partial = digest_of(s.blob(3)).value_or(Digest{});
      row.full = digest_of(s.blob(4)).value_or(Digest{});
      row.source = {source_kind_from_name(s.text(6)).value_or(SourceKind::Drop), s.text(7)};
      pending.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
  }
  // The Sink is listed only when there is something to look for.
  if (pending.empty()) return result;

  // The Sink's regular files by size, hidden ones (copies still being made) left out.
  std::unordered_map<std::uint64_t, std::vector<std::string>> by_size;
  // Opening "." gives the listing a descriptor of its own, so reading and closing it leaves the
  // caller's `sink_dir` as it was.
  if (UniqueFd listing{::openat(sink_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)}) {
    struct CloseDir {
      void operator()(DIR* dir) const { ::closedir(dir); }
    };
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
    if (dir) {
      // The DIR now owns the descriptor and `closedir` closes it; without the release it would be
      // closed twice.
      listing.release();
      while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') continue;
        struct stat info;
        // Looks at the entry itself, not at what a link points to, so links are left out along
        // with folders and other things that are no regular files.
        if (::fstatat(sink_dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        by_size[static_cast<std::uint64_t>(info.st_size)].push_back(entry->d_name);
      }
    }
  }
  // Names already matched in this run. Two pending copies of equal content need two files: the
  // second passes over the first one's and is dropped when there is no other.
  std::unordered_set<std::string> taken;
  for (const auto& copy : pending) {
    std::optional<std::string> found;
    auto names = by_size[copy.key.size];
    // The name it was meant to get is where it most likely is.
    if (const auto hint = std::find(names.begin(), names.end(), copy.hint); hint != names.end())
      std::iter_swap(names.begin(), hint);
    for (const auto& name : names) {
      if (taken.contains(name)) continue;
      const UniqueFd fd(::openat(sink_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (!fd) continue;
      const auto key = content_key(fd.get(), copy.key.size);
      if (!key || key->partial != copy.key.partial) continue;
      // For a file small enough to be read whole the key already has the full hash; a larger one
      // is read through only after its partial hash has matched.
      const auto full = key->full ? key->full : hash_if_same_size(fd.get(), copy.key.size);
      if (full == copy.full) {
        found = name;
        break;
      }
    }
    // Taken for the writing alone, one copy at a time, so other threads can use the record while
    // the files are being hashed.
    std::lock_guard lock(impl_->mutex);
    auto& impl = *impl_;
    Impl::Transaction transaction(impl);
    if (auto begun = transaction.begin(); !begun) return std::unexpected(begun.error());
    if (found) {
      // Another file of this content already recorded under this name is the same file.
      auto recorded = impl.sql("SELECT 1 FROM files WHERE installation = ? AND name = ? AND full = ?");
      if (!recorded) return std::unexpected(recorded.error());
      (*recorded)->bind(installation).bind(*found).bind_blob(copy.full);
      const int rc = (*recorded)->step();
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) return std::unexpected(impl.failure(rc));
      (*recorded)->start();
      // The same name and content may be recorded already, for instance by a copy settled earlier.
      // It is then counted as dropped instead of getting a second row.
      if (rc == SQLITE_DONE) {
        if (auto done = impl.insert_file(installation, copy.key, copy.full, copy.source, copy.batch, *found); !done)
          return std::unexpected(done.error());
        ++result.recorded;
      } else {
        ++result.dropped;
      }
      // Reserved in both cases, as the file is accounted for even when it had been recorded
      // before.
      taken.insert(*found);
    } else {
      ++result.dropped;
    }
    // Goes in the same transaction as the new row, so the copy is in `pending` or in `files`, and
    // not in both or neither, if the program stops here.
    auto remove = impl.sql("DELETE FROM pending WHERE id = ?");
    if (!remove) return std::unexpected(remove.error());
    (*remove)->bind(copy.id);
    if (auto done = impl.run(**remove); !done) return std::unexpected(done.error());
    if (auto done = transaction.commit(); !done) return std::unexpected(done.error());
  }
  return result;
}

// The index.

std::expected<std::unique_ptr<ImportRecord::IndexSession>, std::string> ImportRecord::begin_index(
    InstallationId installation, Place place, const fs::path& root) {
  // An empty pointer, not an error, while the record is unavailable: the caller must check it
  // before using the session.
  if (!available()) return std::unique_ptr<IndexSession>();
  std::lock_guard lock(impl_->mutex);
  auto& impl = *impl_;
  // The root is stored first, because `known` joins on it to find an indexed file on disk. It
  // replaces the root of an earlier walk of the same place.
  auto put_root = impl.sql("INSERT OR REPLACE INTO index_roots(installation, place, path) VALUES(?, ?, ?)");
  if (!put_root) return std::unexpected(put_root.error());
  (*put_root)->bind(installation).bind(place_key(place)).bind(root.string());
  if (auto done = impl.run(**put_root); !done) return std::unexpected(done.error());
  auto last = impl.sql("SELECT coalesce(max(scan), 0) FROM indexed WHERE installation = ? AND place = ?");
  if (!last) return std::unexpected(last.error());
  (*last)->bind(installation).bind(place_key(place));
  if (const int rc = (*last)->step(); rc != SQLITE_ROW) return std::unexpected(impl.failure(rc));
  // One more than the highest number in the rows of this place: 8 after a walk numbered 7, and 1
  // for an empty index. Rows still carrying another number at the end are those this walk did not
  // see.
  const auto scan = (*last)->integer(0) + 1;
  (*last)->start();
  return std::unique_ptr<IndexSession>(new IndexSession(impl, installation, place, scan));
}

// Keeps a reference to the record's insides, so the record must outlive the session.
ImportRecord::IndexSession::IndexSession(ImportRecord::Impl& record, InstallationId installation, Place place,
                                         std::int64_t scan)
    : record_(record), installation_(installation), place_(place), scan_(scan) {}

ImportRecord::IndexSession::~IndexSession() = default;

// Tells whether the stored entry still fits the file and, if it does, also marks it as seen. A
// caller that uses `stored_unchanged` instead has to call `seen` itself, or the entry is forgotten
// at the end of a complete walk.
std::expected<bool, std::string> ImportRecord::IndexSession::unchanged(std::string_view path, const IndexedFile& now) {
  auto same = stored_unchanged(path, now);
  if (!same || !*same) return same;
  if (auto marked = seen(path, now); !marked) return std::unexpected(marked.error());
  return true;
}

// Compares size, modification time and inode, and changes nothing. A path that is not stored
// counts as changed, so the caller stores it.
std::expected<bool, std::string> ImportRecord::IndexSession::stored_unchanged(std::string_view path,
                                                                            const IndexedFile& now) {
  bool same = false;
  {
    std::lock_guard lock(record_.mutex);
    auto query = record_.sql(
        "SELECT size, mtime, inode FROM indexed WHERE installation = ? AND place = ? AND path = ?");
    if (!query) return std::unexpected(query.error());
    auto& s = **query;
    s.bind(installation_).bind(place_key(place_)).bind(path);
    const int rc = s.step();
    if (rc == SQLITE_ROW) {
      same = static_cast<std::uint64_t>(s.integer(0)) == now.size && s.integer(1) == now.mtime_ns &&
             static_cast<std::uint64_t>(s.integer(2)) == now.inode;
    } else if (rc != SQLITE_DONE) {
      return std::unexpected(record_.failure(rc));
    }
    s.start();
  }
  return same;
}

// Queues a mark for an entry that is already stored. The flush then only moves its scan number
// forward, so the hashes kept with it survive; a path not stored is not added by this.
std::expected<void, std::string> ImportRecord::IndexSession::seen(std::string_view path, const IndexedFile& now) {
  entries_.push_back({std::string(path), now, std::nullopt, false});
  if (entries_.size() >= index_group) return flush();
  return {};
}

// Queues an entry together with the key the caller has taken, and so needs no reading at the first
// lookup of its size.
std::expected<void, std::string> ImportRecord::IndexSession::store(std::string_view path, const IndexedFile& now,
                                                                   const ContentKey& key) {
  entries_.push_back({std::string(path), now, key, true});
  if (entries_.size() >= index_group) return flush();
  return {};
}

// Queues an entry without a key. Its old hashes go with the row it replaces, as they belong to the
// content before the change, and the file's ends are read when `known` next looks for that size.
std::expected<void, std::string> ImportRecord::IndexSession::store(std::string_view path, const IndexedFile& now) {
  entries_.push_back({std::string(path), now, std::nullopt, true});
  if (entries_.size() >= index_group) return flush();
  return {};
}

// Writes the queued entries in one transaction, which is far cheaper than one for each file. The
// queue is emptied only after the commit, so after a failure the next flush writes the whole group
// again, with the same result.
std::expected<void, std::string> ImportRecord::IndexSession::flush() {
  if (entries_.empty()) return {};
  std::lock_guard lock(record_.mutex);
  Impl::Transaction transaction(record_);
  if (auto begun = transaction.begin(); !begun) return begun;
  for (const auto& entry : entries_) {
    // Stored entries replace the whole row, while seen ones touch nothing but the scan number.
    if (entry.stored) {
      auto put = record_.sql(
          "INSERT OR REPLACE INTO indexed(installation, place, path, size, mtime, inode, partial, full, scan) "
          "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)");
      if (!put) return std::unexpected(put.error());
      auto& s = **put;
      s.bind(installation_).bind(place_key(place_)).bind(entry.path).bind(static_cast<std::int64_t>(entry.file.size));
      s.bind(entry.file.mtime_ns).bind(static_cast<std::int64_t>(entry.file.inode));
      if (entry.key) s.bind_blob(entry.key->partial);
      else s.bind_null();
      if (entry.key && entry.key->full) s.bind_blob(*entry.key->full);
      else s.bind_null();
      s.bind(scan_);
      if (auto done = record_.run(s); !done) return done;
      record_.note_content(installation_, entry.file.size,
                           entry.key ? std::span<const unsigned char>(entry.key->partial) : std::span<const unsigned char>(),
                           Impl::in_index);
    } else {
      auto mark = record_.sql("UPDATE indexed SET scan = ? WHERE installation = ? AND place = ? AND path = ?");
      if (!mark) return std::unexpected(mark.error());
      (*mark)->bind(scan_).bind(installation_).bind(place_key(place_)).bind(entry.path);
      if (auto done = record_.run(**mark); !done) return done;
    }
  }
  if (auto done = transaction.commit(); !done) return done;
  entries_.clear();
  return {};
}

// Ends the walk and answers how many entries were forgotten. The flush has to come first: entries
// still queued carry the old scan number in the table and would be deleted as not seen.
std::expected<std::size_t, std::string> ImportRecord::IndexSession::finish(bool complete) {
  if (auto done = flush(); !done) return std::unexpected(done.error());
  // A walk that was stopped or could not read everything has not shown that the other files are
  // gone, so the old entries stay.
  if (!complete) return 0;
  std::lock_guard lock(record_.mutex);
  // Limited to this installation and place, so a walk of the archive does not touch the Sink's
  // entries. Fingerprints of the deleted rows remain and cost only a query.
  auto forget = record_.sql("DELETE FROM indexed WHERE installation = ? AND place = ? AND scan != ?");
  if (!forget) return std::unexpected(forget.error());
  (*forget)->bind(installation_).bind(place_key(place_)).bind(scan_);
  if (auto done = record_.run(**forget); !done) return std::unexpected(done.error());
  return static_cast<std::size_t>(sqlite3_changes(record_.db.get()));
}

}  // namespace veskari::record
