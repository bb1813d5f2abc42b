// The record on a real SQLite file in a temporary folder: lookups by content (the full hash
// decides, and is taken only when size and partial hash match), copies recorded once
// published, batches and their history, installations known by identity through moves and
// copies, the start's repair, and records that cannot be used: set aside, or unavailable.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/text.hpp"

#include "record/import_record.hpp"
#include "record/indexer.hpp"
#include "record_fixture.hpp"

namespace veskari::record {
namespace {

using testing::random_content;
using testing::RecordHome;
namespace fs = std::filesystem;

struct Record : ::testing::Test {
  RecordHome home;
  std::unique_ptr<ImportRecord> record = home.open();
  InstallationId installation = record->installation(home.instance, home.state).value();

  // What an import does with one file: the copy into the Sink, hashed while written, then
  // announced, published under `name` and recorded.
  void import(BatchId batch, const fs::path& source, const std::string& name) {
    const auto content = veskari::testing::read_file(source);
    CopyHasher hasher;
    hasher.feed({reinterpret_cast<const unsigned char*>(content.data()), content.size()});
    const auto copied = hasher.finish().value();
    const auto ticket = record->begin_copy(batch, copied, name);
    ASSERT_TRUE(ticket) << ticket.error();
    home.put(home.sink / name, content);
    ASSERT_TRUE(record->published(*ticket, name));
  }
};

TEST_F(Record, ANewRecordIsAvailableAndHasNothingToSay) {
  EXPECT_TRUE(record->available());
  EXPECT_EQ(record->take_notice(), std::nullopt);
  EXPECT_EQ(record->file(), home.data / "imports.sqlite");
  EXPECT_TRUE(fs::exists(home.data / "imports.sqlite-wal"));  // the write-ahead log is on
}

TEST_F(Record, AContentNoOneHasIsUnknownWithoutItsFullHashBeingTaken) {
  const auto big = RecordHome::opened(home.put(home.temp / "big.jpg", random_content(500000, 1)));
  // The descriptor is not given: a full hash would fail, so none was taken.
  const auto known = record->known(installation, big.key, -1);
  ASSERT_TRUE(known) << known.error();
  EXPECT_EQ(*known, std::nullopt);
}

TEST_F(Record, ARecordedCopyIsKnownByItsWholeContentOnly) {
  const auto batch = record->begin_batch(installation, {SourceKind::Drop, "holiday.jpg"}).value();
  const auto content = random_content(400000, 2);
  import(batch, home.put(home.temp / "holiday.jpg", content), "holiday.jpg");

  // Same content elsewhere, under another name: known, as what was recorded.
  const auto again = RecordHome::opened(home.put(home.temp / "copy of holiday.jpg", content));
  const auto known = record->known(installation, again.key, again.fd.get());
  ASSERT_TRUE(known && *known);
  EXPECT_EQ((*known)->place, Place::Record);
  EXPECT_EQ((*known)->name, "holiday.jpg");

  // Same size and ends, another middle: same partial hash, not the same file.
  auto changed = content;
  changed[200000] = static_cast<char>(changed[200000] ^ 0x40);
  const auto other = RecordHome::opened(home.put(home.temp / "edited.jpg", changed));
  ASSERT_EQ(other.key.partial, again.key.partial);
  const auto unknown = record->known(installation, other.key, other.fd.get());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(*unknown, std::nullopt);

  // Another installation has a record of its own.
  const auto elsewhere = home.temp / "other/veskari";
  fs::create_directories(elsewhere / "local/state");
  const auto second = record->installation(elsewhere, elsewhere / "local/state").value();
  ASSERT_NE(second, installation);
  EXPECT_EQ(*record->known(second, again.key, again.fd.get()), std::nullopt);
}

TEST_F(Record, ACopyBeingMadeIsKnownUntilItIsAbandoned) {
  const auto batch = record->begin_batch(installation, {SourceKind::Folder, "Album"}).value();
  const auto source = RecordHome::opened(home.put(home.temp / "a.jpg", random_content(3000, 3)));
  CopyHasher hasher;
  const auto content = veskari::testing::read_file(home.temp / "a.jpg");
  hasher.feed({reinterpret_cast<const unsigned char*>(content.data()), content.size()});
  const auto ticket = record->begin_copy(batch, hasher.finish().value(), "a.jpg").value();
  auto known = record->known(installation, source.key, source.fd.get());
  ASSERT_TRUE(known && *known);
  EXPECT_EQ((*known)->place, Place::Copying);
  ASSERT_TRUE(record->abandoned(ticket));
  EXPECT_EQ(*record->known(installation, source.key, source.fd.get()), std::nullopt);
  // A copy is only ever announced with its full hash.
  auto partial_only = source.key;
  partial_only.full.reset();
  EXPECT_FALSE(record->begin_copy(batch, partial_only, "a.jpg"));
}

TEST_F(Record, BatchesCountWhatTheyDidAndKeepTheirSkips) {
  const auto batch = record->begin_batch(installation, {SourceKind::Chooser, "3 files"}).value();
  import(batch, home.put(home.temp / "one.jpg", "one"), "one.jpg");
  ASSERT_TRUE(record->note_already(batch));
  ASSERT_TRUE(record->note_skipped(batch, "/home/me/empty.jpg", "/home/me/empty.jpg is empty."));
  ASSERT_TRUE(record->end_batch(batch, BatchState::Cancelled));
  const auto batches = record->batches(installation).value();
  ASSERT_EQ(batches.size(), 1u);
  const auto& b = batches.front();
  EXPECT_EQ(b.source, (Source{SourceKind::Chooser, "3 files"}));
  EXPECT_EQ(b.state, BatchState::Cancelled);
  EXPECT_EQ(std::tuple(b.added, b.already, b.skipped), std::tuple(1u, 1u, 1u));
  ASSERT_TRUE(b.ended);
  EXPECT_GE(*b.ended, b.started);
  const auto skips = record->skips(batch).value();
  ASSERT_EQ(skips.size(), 1u);
  EXPECT_EQ(skips[0].reason, "/home/me/empty.jpg is empty.");
  const auto json = to_json(b);
  EXPECT_EQ(json["source"], "chooser");
  EXPECT_EQ(json["state"], "cancelled");
  EXPECT_EQ(json["added"], 1);
}

TEST_F(Record, OnlyTheLastHundredBatchesKeepTheirDetailsButTheirFilesStayKnown) {
  const auto first = record->begin_batch(installation, {SourceKind::Drop, "first"}).value();
  import(first, home.put(home.temp / "first.jpg", "first content"), "first.jpg");
  ASSERT_TRUE(record->note_skipped(first, "x", "x is empty."));
  ASSERT_TRUE(record->end_batch(first, BatchState::Finished));
  for (std::size_t i = 0; i < batches_kept; ++i) {
    const auto batch = record->begin_batch(installation, {SourceKind::Drop, "later"}).value();
    ASSERT_TRUE(record->end_batch(batch, BatchState::Finished));
  }
  const auto batches = record->batches(installation, 1000).value();
  EXPECT_EQ(batches.size(), batches_kept);
  EXPECT_NE(batches.back().id, first);
  EXPECT_TRUE(record->skips(first).value().empty());
  const auto again = RecordHome::opened(home.temp / "first.jpg");
  EXPECT_TRUE(*record->known(installation, again.key, again.fd.get()));
}

TEST_F(Record, AnInstallationKeepsItsRecordWhenMovedAndACopyGetsItsOwn) {
  const auto identity = home.state / identity_file_name;
  ASSERT_TRUE(fs::exists(identity));
  EXPECT_EQ(fs::status(identity).permissions() & fs::perms::others_write, fs::perms::none);
  EXPECT_EQ(record->installation(home.instance, home.state).value(), installation);

  const auto moved = home.temp / "moved/veskari";
  fs::create_directories(moved.parent_path());
  fs::rename(home.instance, moved);
  EXPECT_EQ(record->installation(moved, moved / "local/state").value(), installation);
  EXPECT_EQ(record->installation_path(installation).value(), fs::canonical(moved));

  const auto copy = home.temp / "copy/veskari";
  fs::create_directories(copy.parent_path());
  fs::copy(moved, copy, fs::copy_options::recursive);
  const auto copied = record->installation(copy, copy / "local/state").value();
  EXPECT_NE(copied, installation);
  EXPECT_NE(veskari::testing::read_file(copy / "local/state" / identity_file_name),
            veskari::testing::read_file(moved / "local/state" / identity_file_name));
  EXPECT_EQ(record->installation(moved, moved / "local/state").value(), installation);

  // An identity file lost: the record of that very path is still the installation's.
  fs::remove(moved / "local/state" / identity_file_name);
  EXPECT_EQ(record->installation(moved, moved / "local/state").value(), installation);
  EXPECT_TRUE(fs::exists(moved / "local/state" / identity_file_name));
}

TEST_F(Record, ARecordOfEveryEarlierVersionIsMigratedAndDataSurvivesReopening) {
  const auto batch = record->begin_batch(installation, {SourceKind::OpenWith, "a.jpg"}).value();
  import(batch, home.put(home.temp / "a.jpg", "aaa"), "a.jpg");
  record.reset();
  record = home.open();
  EXPECT_EQ(record->take_notice(), std::nullopt);
  const auto again = RecordHome::opened(home.temp / "a.jpg");
  EXPECT_TRUE(*record->known(installation, again.key, again.fd.get()));

  // Version 0 is an empty database: it gets the whole schema.
  RecordHome fresh;
  fs::create_directories(fresh.data);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((fresh.data / record_file_name).c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "PRAGMA user_version=0", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  auto migrated = fresh.open();
  EXPECT_TRUE(migrated->available());
  EXPECT_EQ(migrated->take_notice(), std::nullopt);
  EXPECT_TRUE(migrated->installation(fresh.instance, fresh.state));
}

// A record of the first version kept a file's partial hash apart from its full one even where
// the file was read whole; such files stay known, in the record and in the index, once the
// record is opened again.
TEST_F(Record, SmallFilesOfTheFirstVersionStayKnownAfterTheirPartialHashIsTheFullOne) {
  const auto small = home.put(home.temp / "small.jpg", random_content(5000, 21));
  const auto large = home.put(home.temp / "large.jpg", random_content(3 * whole_file_span, 22));
  const auto batch = record->begin_batch(installation, {SourceKind::Drop, "x"}).value();
  import(batch, small, "small.jpg");
  import(batch, large, "large.jpg");
  home.put(home.archive / "indexed.jpg", random_content(7000, 23));
  home.put(home.archive / "unhashed.jpg", random_content(9000, 24));
  Cancellation cancel;
  ASSERT_TRUE(index_folder(*record, installation, Place::Archive, home.archive, cancel));
  record.reset();
  {
    // Back to the first version: partial hashes of the size and both ends, as it took them,
    // the full hash of every file it read whole, and one indexed file without its full hash.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((home.data / record_file_name).c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_create_function(
        raw, "first_partial", 2, SQLITE_UTF8, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
          const auto size = static_cast<std::uint64_t>(sqlite3_value_int64(args[0]));
          std::array<unsigned char, 8> length{};
          for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (8 * i));
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(args[1]));
          Sha256 hash;
          hash.update(length);
          hash.update({bytes, static_cast<std::size_t>(sqlite3_value_bytes(args[1]))});
          const auto digest = hash.finish().value();
          sqlite3_result_blob(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        },
        nullptr, nullptr);
    sqlite3_create_function(
        raw, "whole_hash", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* context, int, sqlite3_value** args) {
          const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(args[0]));
          Sha256 hash;
          hash.update({bytes, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))});
          const auto digest = hash.finish().value();
          sqlite3_result_blob(context, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
        },
        nullptr, nullptr);
    const auto small_content = veskari::testing::read_file(small);
    const auto indexed_content = veskari::testing::read_file(home.archive / "indexed.jpg");
    const auto unhashed_content = veskari::testing::read_file(home.archive / "unhashed.jpg");
    for (const auto& [table, content] : {std::pair{"files", small_content}, std::pair{"indexed", indexed_content},
                                         std::pair{"indexed", unhashed_content}}) {
      sqlite3_stmt* statement = nullptr;
      const std::string sql = std::string("UPDATE ") + table +
                              " SET partial = first_partial(size, ?1), full = whole_hash(?1) WHERE size = length(?1) AND size <= 131072";
      ASSERT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
      sqlite3_bind_blob(statement, 1, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
      EXPECT_EQ(sqlite3_changes(raw), 1) << table;
      sqlite3_finalize(statement);
    }
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE indexed SET full = NULL WHERE path = 'unhashed.jpg'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version=1", nullptr, nullptr, nullptr), SQLITE_OK);
  }
  record = home.open();
  EXPECT_EQ(record->take_notice(), std::nullopt);
  const struct {
    fs::path file;
    std::optional<Place> place;
  } cases[] = {
      {small, Place::Record},
      {large, Place::Record},
      {home.archive / "indexed.jpg", Place::Archive},
      {home.archive / "unhashed.jpg", std::nullopt},  // forgotten until the next walk
  };
  for (const auto& c : cases) {
    const auto file = RecordHome::opened(c.file);
    const auto known = record->known(installation, file.key, file.fd.get());
    ASSERT_TRUE(known) << known.error();
    EXPECT_EQ(known->has_value(), c.place.has_value()) << c.file;
    if (*known && c.place) {
      EXPECT_EQ((*known)->place, *c.place) << c.file;
    }
  }
  ASSERT_TRUE(index_folder(*record, installation, Place::Archive, home.archive, cancel));
  const auto again = RecordHome::opened(home.archive / "unhashed.jpg");
  const auto known = record->known(installation, again.key, again.fd.get());
  ASSERT_TRUE(known && *known);
  EXPECT_EQ((*known)->place, Place::Archive);
}

// A key kept by a file's stamp is answered only for that very stamp, and only for a file whose
// times were settled before its read began.
TEST_F(Record, AKeptKeyIsAnsweredOnlyForTheSameStampOfASettledFile) {
  const auto content = random_content(5000, 21);
  const auto key = content_key_of({reinterpret_cast<const unsigned char*>(content.data()), content.size()}).value();
  const FileStamp stamp{.device = 2049, .inode = 77, .size = 5000, .mtime_ns = 1'700'000'000'000'000'000,
                        .ctime_ns = 1'700'000'000'500'000'000};
  const std::int64_t second = 1'000'000'000;
  // Read a second after its last change: not settled, nothing kept.
  ASSERT_TRUE(record->remember_hashed(std::vector{ImportRecord::HashedFile{stamp, key, stamp.ctime_ns + second}}));
  EXPECT_EQ(record->hashed_key(stamp).value(), std::nullopt);
  ASSERT_TRUE(record->remember_hashed(std::vector{ImportRecord::HashedFile{stamp, key, stamp.ctime_ns + 3 * second}}));
  const auto kept = record->hashed_key(stamp);
  ASSERT_TRUE(kept && *kept) << (kept ? "nothing kept" : kept.error());
  EXPECT_EQ((*kept)->full, key.full);
  EXPECT_EQ((*kept)->partial, key.partial);
  EXPECT_EQ((*kept)->size, key.size);

  const struct {
    const char* what;
    void (*change)(FileStamp&);
  } changes[] = {
      {"device", [](FileStamp& s) { ++s.device; }},
      {"inode", [](FileStamp& s) { ++s.inode; }},
      {"size", [](FileStamp& s) { ++s.size; }},
      {"modification time", [](FileStamp& s) { ++s.mtime_ns; }},
      {"change time", [](FileStamp& s) { ++s.ctime_ns; }},
  };
  for (const auto& c : changes) {
    FileStamp other = stamp;
    c.change(other);
    EXPECT_EQ(record->hashed_key(other).value(), std::nullopt) << c.what;
  }
  // Kept across a reopening, and replaced by the next key of the same file.
  record = home.open();
  EXPECT_TRUE(record->hashed_key(stamp).value());
  FileStamp edited = stamp;
  edited.ctime_ns += 10 * second;
  ASSERT_TRUE(record->remember_hashed(std::vector{ImportRecord::HashedFile{edited, key, edited.ctime_ns + 3 * second}}));
  EXPECT_EQ(record->hashed_key(stamp).value(), std::nullopt);
  EXPECT_TRUE(record->hashed_key(edited).value());
}

// Records that cannot be used are set aside, once, and a new one takes their place.
TEST(RecordSetAside, CorruptTruncatedAndNewerRecordsAreSetAsideWithOneNotice) {
  const struct {
    const char* name;
    void (*spoil)(const fs::path& file);
    const char* detail;  // part of the notice
  } cases[] = {
      {"garbage",
       [](const fs::path& file) { veskari::testing::write_file(file, random_content(70000, 5)); },
       "could not be read"},
      {"truncated",
       [](const fs::path& file) {
         const auto size = fs::file_size(file);
         fs::resize_file(file, size / 3 + 100);
       },
       "could not be read"},
      {"newer schema",
       [](const fs::path& file) {
         sqlite3* raw = nullptr;
         sqlite3_open(file.c_str(), &raw);
         sqlite3_exec(raw, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       },
       "newer Veskari Desktop"},
      {"a folder in its place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file / "inside");
       },
       "could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordHome home;
    {
      // A record with enough in it that cutting it short loses pages.
      auto record = home.open();
      const auto installation = record->installation(home.instance, home.state).value();
      for (int i = 0; i < 300; ++i) {
        const auto batch = record->begin_batch(installation, {SourceKind::Drop, std::string(200, 'x')}).value();
        ASSERT_TRUE(record->note_skipped(batch, std::string(300, 'y'), std::string(300, 'z')));
      }
    }
    // Closing the last connection folds the log into the file, so the file is the record.
    ASSERT_FALSE(fs::exists(home.data / "imports.sqlite-wal"));
    c.spoil(home.data / record_file_name);
    auto record = home.open();
    ASSERT_TRUE(record->available());
    const auto notice = record->take_notice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find(c.detail), std::string::npos) << *notice;
    EXPECT_NE(notice->find("set aside as imports.sqlite.set-aside-"), std::string::npos) << *notice;
    EXPECT_EQ(record->take_notice(), std::nullopt);
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(home.data))
      if (entry.path().filename().string().starts_with("imports.sqlite.set-aside-")) ++aside;
    EXPECT_GE(aside, 1u);
    const auto installation = record->installation(home.instance, home.state);
    ASSERT_TRUE(installation) << installation.error();
    EXPECT_TRUE(record->batches(*installation).value().empty());
    EXPECT_TRUE(record->begin_batch(*installation, {SourceKind::Drop, "after"}));
  }
}

// A data folder that cannot be made (a file stands where a parent folder should be): the
// record is unavailable, says so once, and answers as if nothing were known. The read-only
// folder of the same kind runs in record_processes_test, as another account when run as root.
TEST(RecordUnavailable, AFolderThatCannotBeMadeLeavesImportsWorking) {
  RecordHome home;
  home.put(home.temp / "blocked", "a file");
  auto record = ImportRecord::open({.folder = home.temp / "blocked/veskari"});
  EXPECT_FALSE(record->available());
  const auto notice = record->take_notice();
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("Imports still work"), std::string::npos) << *notice;
  EXPECT_NE(notice->find("File exists (os error 17)"), std::string::npos) << *notice;
  EXPECT_EQ(record->take_notice(), std::nullopt);
  const auto installation = record->installation(home.instance, home.state);
  ASSERT_TRUE(installation);
  const auto batch = record->begin_batch(*installation, {SourceKind::Drop, "x"});
  ASSERT_TRUE(batch);
  const auto file = RecordHome::opened(home.put(home.temp / "a", "aaaa"));
  EXPECT_EQ(*record->known(*installation, file.key, file.fd.get()), std::nullopt);
  const auto ticket = record->begin_copy(*batch, file.key, "a");
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(record->published(*ticket, "a"));
  EXPECT_TRUE(record->end_batch(*batch, BatchState::Finished));
}

TEST_F(Record, ThreadsShareOneRecordAndEveryCopyIsCounted) {
  // Four imports at once, each its own batch, each looking up and recording its own files.
  constexpr int threads = 4, files_each = 50;
  std::vector<BatchId> batches;
  for (int t = 0; t < threads; ++t)
    batches.push_back(record->begin_batch(installation, {SourceKind::Drop, "thread"}).value());
  std::vector<std::thread> running;
  std::atomic<int> failures{0};
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < files_each; ++i) {
        const auto content = random_content(1000, static_cast<unsigned>(t * 1000 + i));
        const auto source = RecordHome::opened(home.put(home.temp / join_text("t", t, "-", i), content));
        const auto known = record->known(installation, source.key, source.fd.get());
        if (!known || *known) ++failures;
        const auto ticket = record->begin_copy(batches[t], source.key, join_text("t", t, "-", i));
        if (!ticket || !record->published(*ticket, join_text("t", t, "-", i))) ++failures;
      }
    });
  }
  for (auto& thread : running) thread.join();
  EXPECT_EQ(failures, 0);
  const auto counted = record->batches(installation).value();
  ASSERT_EQ(counted.size(), std::size_t{threads});
  for (const auto& batch : counted) EXPECT_EQ(batch.added, std::size_t{files_each});
  const auto last = RecordHome::opened(home.temp / "t3-49");
  EXPECT_TRUE(*record->known(installation, last.key, last.fd.get()));
}

TEST_F(Record, ARestartRecordsWhatWasPublishedAndDropsWhatWasNot) {
  // A batch that was interrupted in an earlier life: one copy published but never recorded,
  // one announced and never published. The batch's process (this one, an earlier session)
  // is gone as far as the record can tell.
  const auto content = random_content(150000, 11);
  const auto lost = random_content(900, 12);
  {
    auto earlier = home.open();
    const auto batch = earlier->begin_batch(installation, {SourceKind::Drop, "two files"}).value();
    CopyHasher published_copy, unpublished_copy;
    published_copy.feed({reinterpret_cast<const unsigned char*>(content.data()), content.size()});
    unpublished_copy.feed({reinterpret_cast<const unsigned char*>(lost.data()), lost.size()});
    ASSERT_TRUE(earlier->begin_copy(batch, published_copy.finish().value(), "wanted.jpg"));
    ASSERT_TRUE(earlier->begin_copy(batch, unpublished_copy.finish().value(), "never.jpg"));
  }
  // It was published under the next free name, beside another file of its size.
  home.put(home.sink / "wanted-2.jpg", content);
  home.put(home.sink / "wanted.jpg", random_content(150000, 13));
  const UniqueFd sink(::open(home.sink.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto repaired = record->reconcile(installation, sink.get());
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->recorded, 1u);
  EXPECT_EQ(repaired->dropped, 1u);
  EXPECT_EQ(repaired->batches_cut_short, 1u);
  const auto found = RecordHome::opened(home.sink / "wanted-2.jpg");
  const auto known = record->known(installation, found.key, found.fd.get());
  ASSERT_TRUE(known && *known);
  EXPECT_EQ((*known)->place, Place::Record);
  EXPECT_EQ((*known)->name, "wanted-2.jpg");
  const auto batches = record->batches(installation).value();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].state, BatchState::CutShort);
  EXPECT_EQ(batches[0].added, 1u);
  // Nothing more to repair the second time.
  const auto again = record->reconcile(installation, sink.get()).value();
  EXPECT_EQ(std::tuple(again.recorded, again.dropped, again.batches_cut_short), std::tuple(0u, 0u, 0u));
}

}  // namespace
}  // namespace veskari::record
