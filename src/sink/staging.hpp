#pragma once
// Staging dropped files: copies into the Sink under names that are free there.
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fd.hpp"
#include "core/json.hpp"
#include "core/translation.hpp"
#include "record/content_key.hpp"
#include "record/import_record.hpp"
#include "sink/sink.hpp"

namespace veskari {

class ImportBatch;
struct ImportChecks;

// Which file a path named when it was handed over: a file in another place, or put in its
// place since, has another identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of what `path` names now, links not followed; nothing when nothing can be
// found there.
std::optional<FileIdentity> file_identity(const std::string& path);

// One handed-over item: the exact bytes to open, the form messages show (the readable text
// the page saw when the path is not UTF-8), the identity it had when it was handed over
// (nothing when nothing was there), and the sentence that refuses another file found there.
struct StagingItem {
  std::string path;
  std::string shown;
  std::optional<FileIdentity> identity;
  std::string changed_message;
  // The same sentence in English, as the import record's history keeps it; empty: the record
  // keeps changed_message.
  std::string changed_english = {};
};

// A sentence about one item: in the user's language for the answer, and in English for the
// import record, whose history keeps it as it was written.
struct Said {
  std::string shown;
  std::string english;
};
// `text` (marked with N_) with its placeholders filled from `values`, translated and as
// written.
Said say(const char* text, std::initializer_list<std::pair<std::string_view, FillValue>> values);

// Copies each regular, non-empty item into the installation's Sink and answers the snapshot
// of "status" with `staged_files` (names as stored), `stage_errors` (one sentence per
// refused item, in order), `already_in_archive` (the readable names of the items whose content
// the archive or the queue already holds, which were not copied) and
// `already_in_archive_indexes` (their positions in `items`) set on it. With
// `checks.service`, each file is checked before it is copied (unless `checks.anyway`), the
// same content is copied once per call, and every copy is recorded in a batch of
// `checks.source`; without it nothing is checked or recorded. An item given as a sentence was refused before staging
// and is listed with it. A file is staged at most once per call: an item whose identity (or,
// without one, whose path) an earlier item had is the same item, and adds nothing. Fails with "Drop at least one file into Veskari Desktop.", the first
// sentence when every item was refused before staging (nothing else is touched then), the
// Sink's messages, "Could not prepare the Sink: {error}", "Veskari could not choose a free
// name in the Sink.", the first item's message when nothing was staged, or "The Sink returned
// an invalid status update." when "status" prints something other than an object. Nothing
// staged because everything was already there is no failure.
std::expected<OrderedJson, std::string> stage_sink_files(
    std::string_view instance_path, const std::vector<std::expected<StagingItem, std::string>>& items,
    const ImportChecks& checks);
std::expected<OrderedJson, std::string> stage_sink_files(
    std::string_view instance_path, const std::vector<std::expected<StagingItem, std::string>>& items);

// The sentences of the refusals staging shares with folder imports: "{item} is a symbolic link
// and was skipped.", "{item} is not a file.", "{item} is empty.".
std::string symlink_message(std::string_view item);
std::string not_a_file_message(std::string_view item);
std::string empty_file_message(std::string_view item);
Said symlink_said(std::string_view item);
Said not_a_file_said(std::string_view item);
Said empty_file_said(std::string_view item);

// The sentence staging would refuse `item` with now, found without copying anything (its
// metadata, opening it, its identity), or nothing when it would be copied.
std::optional<std::string> staging_refusal(const StagingItem& item);

// The name a file named `file_name` is stored under before the free-name rule: the name
// itself, or without the temporaries' prefix when it starts with it (the rule in
// server_app/contract.hpp).
std::string stored_name(std::string_view file_name);

// The name tried for `file_name` after the name itself was taken: stem-N.ext. A stem that is
// not UTF-8 becomes "import"; an extension that is not UTF-8 is left out; a name whose only
// full stop is its first character is all stem.
std::string numbered_name(std::string_view file_name, int number);

namespace staging {

// How a copy is kept out of sight until it is complete.
enum class Temporary {
  Unnamed,  // O_TMPFILE, linked in under its name; falls back to Named where unsupported
  Named,    // a hidden name with contract::sink_incoming_prefix, renamed without replacing
};

// One item's outcome: the stored name, or why it was not stored.
struct Refused {
  enum class Kind { NoFreeName, Item, Known } kind;  // Known: already in the archive or the queue
  std::string message;  // for Kind::Item
  std::string english = {};  // the message as the import record keeps it; empty: `message`
  // The item's refusal of `said`.
  static Refused item(Said said) { return Refused{Kind::Item, std::move(said.shown), std::move(said.english)}; }
  // What the record keeps.
  const std::string& stored() const { return english.empty() ? message : english; }
};

// The step that copies one already-checked file: the regular file `item.path` goes into the
// open folder `sink_dir` under the first free name (its stored_name, then numbered ones up to
// 9999) without ever replacing or half-writing a file there; a failed copy leaves nothing
// behind. Since the item may have been swapped since its check, a link in its place is
// refused (the symbolic link message), never followed, and anything but a regular file is
// "not a file". The folders above it are not trusted either: a file opened there whose
// identity is not the item's is refused with `item.changed_message`, and so is a file that
// gets shorter while it is copied (the copy would be cut short).
std::expected<std::string, Refused> copy_to_free_name(int sink_dir, const StagingItem& item, Temporary temporary);

// A complete copy in the Sink that has no name yet, and the name it is to get: `name`, or its
// numbered form `number`, or the next free one after that. Destroyed before it is published,
// it is gone from the Sink with all its bytes.
class StagedCopy;
struct ReadyCopy {
  std::unique_ptr<StagedCopy> copy;
  std::string name;
  int number = 1;
  // The copy's content as it was written, when it was hashed, and its announcement.
  std::optional<record::ContentKey> content;
  record::CopyTicket ticket;
  ReadyCopy();
  ~ReadyCopy();
  ReadyCopy(ReadyCopy&&) noexcept;
  ReadyCopy& operator=(ReadyCopy&&) noexcept;
};

// The numbers one import has given each stored name so far: the search for a free name for
// the next file of that name starts after the last one given, not at the name itself again (a
// folder of many folders holding the same names would otherwise look at every taken name for
// each file), and from the name itself only when nothing after it is free. Safe from several
// threads.
class NameNumbers {
 public:
  int first_to_try(const std::string& name) const;
  void given(const std::string& name, int number);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, int> next_;
};

// copy_open_file in two halves, so copies can be made side by side and named in order: the
// copy, made out of sight (fails as copy_open_file does, a name being free or not decided
// only as a hint)... With a `batch` that records, the source is first checked (a known one is
// refused as Kind::Known, nothing copied), then hashed as it is copied; a file of at most two
// partial spans is read once, checked by the hash of what was read and copied from it. The
// copy is announced with announce_copies before it is published.
std::expected<ReadyCopy, Refused> prepare_copy(int sink_dir, int source, const struct stat& info,
                                               std::string_view file_name, const StagingItem& item,
                                               Temporary temporary, ImportBatch* batch = nullptr,
                                               const NameNumbers* numbers = nullptr);
// Announces the hashed copies among `copies` in one go (ImportBatch::announce), each getting
// its ticket, before any of them is published.
void announce_copies(ImportBatch& batch, std::span<ReadyCopy* const> copies);
// ...and its name: the first free one from the hint on, never replacing anything there. A
// copy that could not be made answers its refusal.
std::expected<std::string, Refused> publish_copy(int sink_dir, std::expected<ReadyCopy, Refused>& prepared,
                                                 const StagingItem& item, NameNumbers* numbers = nullptr);

// How many copies of `items` files are made at once, and how many finished copies may wait
// for their names at most (each holds a descriptor).
unsigned copy_threads(std::size_t items);
constexpr std::size_t copies_ahead = 64;

// The same step for a source the caller has already opened and checked: `source`, a regular
// file whose metadata is `info`, goes into `sink_dir` under the first free name for
// `file_name`; `item` gives the sentences (its `shown` form, and `changed_message` for a file
// that got shorter while it was copied).
std::expected<std::string, Refused> copy_open_file(int sink_dir, int source, const struct stat& info,
                                                   std::string_view file_name, const StagingItem& item,
                                                   Temporary temporary);

// Removes the leftovers of copies cut short in an earlier run (the rule in
// server_app/contract.hpp) from the open folder `sink_dir`, given when this process started.
// Best effort: what cannot be read or removed is left for the next staging.
void remove_leftovers(int sink_dir, std::chrono::system_clock::time_point process_start);

// When this process started (taken as the program's static initialisation).
std::chrono::system_clock::time_point process_start();

// The Sink folder `sink`, made when missing and opened as a folder, with the leftovers of
// copies cut short removed: what every staging starts from.
std::expected<UniqueFd, std::string> open_sink_for_staging(const std::filesystem::path& sink);

// What every import into an installation starts from: its Sink ensured (one run of the Sink
// script) and opened for staging, and the import's batch in the record. Without a service in
// `checks`, or when the record cannot take the installation, the batch checks and records
// nothing: the record never stands between a user and the archive. Fails with the messages
// of ensured_sink and open_sink_for_staging.
struct ImportTarget {
  EnsuredSink sink;
  UniqueFd sink_dir;
  std::unique_ptr<ImportBatch> batch;
  ImportTarget();
  ImportTarget(ImportTarget&&) noexcept;
  ImportTarget& operator=(ImportTarget&&) noexcept;
  ~ImportTarget();
};
std::expected<ImportTarget, std::string> begin_import(std::string_view instance_path, const ImportChecks& checks);

}  // namespace staging
}  // namespace veskari
