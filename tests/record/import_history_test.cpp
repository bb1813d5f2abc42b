// The import history on a real SQLite file: each batch with its files, newest first, the last
// 100 kept, batches whose program is gone told as cut short; and a record written by the
// first schema (a real file, tests/data/record/imports-schema-1.sqlite, made by that build)
// upgraded in place through every later step, its history kept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "record/import_history.hpp"
#include "record/import_record.hpp"
#include "record_fixture.hpp"

namespace veskari::record {
namespace {

using testing::RecordHome;
namespace fs = std::filesystem;

std::vector<std::string> skipped_items(const BatchHistory& history) {
  std::vector<std::string> items;
  for (const auto& skip : history.skipped) items.push_back(skip.item + " | " + skip.reason);
  return items;
}

struct History : ::testing::Test {
  RecordHome home;
  std::unique_ptr<ImportRecord> record = home.open();
  InstallationId installation = record->installation(home.instance, home.state).value();

  void copy(BatchId batch, std::string_view content, const std::string& name) {
    CopyHasher hasher;
    hasher.feed({reinterpret_cast<const unsigned char*>(content.data()), content.size()});
    const auto ticket = record->begin_copy(batch, hasher.finish().value(), name);
    ASSERT_TRUE(ticket) << ticket.error();
    ASSERT_TRUE(record->published(*ticket, name));
  }
  std::vector<BatchHistory> history() {
    auto got = import_history(*record, installation);
    EXPECT_TRUE(got) << got.error();
    return got ? *got : std::vector<BatchHistory>{};
  }
};

TEST_F(History, EachBatchWithWhatItCopiedLeftOutAndSkipped) {
  const auto folder = record->begin_batch(installation, {SourceKind::Folder, "Holiday 2019"}).value();
  copy(folder, "first day", "IMG_0001.jpg");
  copy(folder, "second day", "IMG_0001-2.jpg");
  ASSERT_TRUE(record->note_skipped(folder, "/home/ana/Holiday 2019/.DS_Store",
                                   "/home/ana/Holiday 2019/.DS_Store is hidden and was skipped."));
  ASSERT_TRUE(record->end_batch(folder, BatchState::Finished));
  const auto drop = record->begin_batch(installation, {SourceKind::Drop, "2 files"}).value();
  ASSERT_TRUE(record->note_already(drop, std::vector<std::string>{"/home/ana/IMG_0001 copy.jpg"}));
  copy(drop, "a third", "beach.jpg");
  ASSERT_TRUE(record->end_batch(drop, BatchState::Cancelled));

  const auto got = history();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].batch.source, (Source{SourceKind::Drop, "2 files"}));
  EXPECT_EQ(got[0].batch.state, BatchState::Cancelled);
  EXPECT_EQ(got[0].added, std::vector<std::string>{"beach.jpg"});
  EXPECT_EQ(got[0].already, std::vector<std::string>{"/home/ana/IMG_0001 copy.jpg"});
  EXPECT_EQ(got[0].batch.already, 1u);
  EXPECT_TRUE(got[0].skipped.empty());
  EXPECT_EQ(got[1].batch.source, (Source{SourceKind::Folder, "Holiday 2019"}));
  EXPECT_EQ(got[1].added, (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001-2.jpg"}));
  EXPECT_EQ(skipped_items(got[1]), std::vector<std::string>{"/home/ana/Holiday 2019/.DS_Store | "
                                                            "/home/ana/Holiday 2019/.DS_Store is hidden and was skipped."});
  EXPECT_EQ(got[1].batch.added, 2u);
  EXPECT_LE(got[1].batch.started, *got[1].batch.ended);

  // As the page receives it.
  const auto json = to_json(got[0]);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "started", "ended", "source", "label", "state", "added", "already",
                                            "skipped", "addedFiles", "alreadyFiles", "skippedFiles"}));
  EXPECT_EQ(json["source"], "drop");
  EXPECT_EQ(json["state"], "cancelled");
  EXPECT_EQ(json["addedFiles"], OrderedJson::array({"beach.jpg"}));
  EXPECT_EQ(json["alreadyFiles"], OrderedJson::array({"/home/ana/IMG_0001 copy.jpg"}));
  EXPECT_EQ(to_json(got[1])["skippedFiles"][0]["reason"], "/home/ana/Holiday 2019/.DS_Store is hidden and was skipped.");
}

TEST_F(History, TheLastHundredBatchesAreKeptAndAnotherInstallationsAreNotShown) {
  const auto other = record->installation(home.temp / "other", home.temp / "other/local/state").value();
  ASSERT_TRUE(record->end_batch(record->begin_batch(other, {SourceKind::Drop, "theirs"}).value(), BatchState::Finished));
  for (int i = 0; i < 105; ++i) {
    const auto batch = record->begin_batch(installation, {SourceKind::Drop, "drop " + std::to_string(i)}).value();
    ASSERT_TRUE(record->end_batch(batch, BatchState::Finished));
  }
  const auto got = history();
  ASSERT_EQ(got.size(), batches_kept);
  EXPECT_EQ(got.front().batch.source.label, "drop 104");
  EXPECT_EQ(got.back().batch.source.label, "drop 5");
}

TEST_F(History, ABatchWhoseProgramIsGoneWasCutShortWithWhatWentIn) {
  // A batch begun in a process that then died without ending it, as a crash leaves it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto theirs = home.open();
    const auto id = theirs->installation(home.instance, home.state);
    const auto batch = id ? theirs->begin_batch(*id, {SourceKind::Folder, "Scans"}) : std::unexpected("no");
    if (!batch) ::_exit(1);
    CopyHasher hasher;
    hasher.feed(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>("scan"), 4));
    const auto ticket = theirs->begin_copy(*batch, hasher.finish().value(), "scan.png");
    ::_exit(ticket && theirs->published(*ticket, "scan.png") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto ours = record->begin_batch(installation, {SourceKind::Drop, "still going"}).value();

  const auto got = history();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].batch.id, ours);
  EXPECT_EQ(got[0].batch.state, BatchState::Running);
  EXPECT_EQ(got[1].batch.state, BatchState::CutShort);
  EXPECT_EQ(got[1].added, std::vector<std::string>{"scan.png"});
  EXPECT_EQ(got[1].batch.ended, std::nullopt);
}

TEST(HistoryUpgrade, ARecordOfTheFirstSchemaIsUpgradedAndKeepsItsHistory) {
  RecordHome home;
  fs::create_directories(home.data);
  fs::copy_file(fs::path(VESKARI_TEST_DATA_DIR) / "record/imports-schema-1.sqlite", home.data / record_file_name);
  // The installation that record knew, by the identity it gave it, moved to this test's
  // folder (the file names where it was made).
  veskari::testing::write_file(home.state / identity_file_name, "eff5dfaebdd78d5f3236e22dfd42e5a9\n");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((home.data / record_file_name).c_str(), &raw), SQLITE_OK);
    const std::string moved = "UPDATE installations SET path = '" + fs::weakly_canonical(home.instance).string() + "'";
    EXPECT_EQ(sqlite3_exec(raw, moved.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  auto record = home.open();
  ASSERT_TRUE(record->available());
  EXPECT_EQ(record->take_notice(), std::nullopt) << "an older record is upgraded, not set aside";
  const auto installation = record->installation(home.instance, home.state).value();

  auto got = import_history(*record, installation);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].batch.source, (Source{SourceKind::Drop, "worker"}));
  EXPECT_EQ(skipped_items((*got)[0]), std::vector<std::string>{"item | reason"});
  EXPECT_EQ((*got)[1].batch.already, 2u);
  EXPECT_TRUE((*got)[1].already.empty()) << "the first schema kept no names of the files left out";
  EXPECT_EQ((*got)[2].batch.source, (Source{SourceKind::Folder, "src"}));
  EXPECT_EQ((*got)[2].added, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  for (const auto& history : *got) EXPECT_EQ(history.batch.state, BatchState::Finished);

  // The new schema's table is there: a new batch names what it left out.
  const auto batch = record->begin_batch(installation, {SourceKind::Drop, "after"}).value();
  ASSERT_TRUE(record->note_already(batch, std::vector<std::string>{"/home/ana/a.jpg"}));
  got = import_history(*record, installation);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->front().already, std::vector<std::string>{"/home/ana/a.jpg"});
  record.reset();

  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2((home.data / record_file_name).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(statement, 0), schema_version);
  sqlite3_finalize(statement);
  sqlite3_close(raw);
}

TEST(HistoryUnavailable, AnUnavailableRecordHasNoHistory) {
  RecordHome home;
  veskari::testing::write_file(home.temp / "data", "a file where the data folder should be");
  auto record = ImportRecord::open({.folder = home.temp / "data/veskari"});
  ASSERT_FALSE(record->available());
  const auto got = import_history(*record, 0);
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace veskari::record
