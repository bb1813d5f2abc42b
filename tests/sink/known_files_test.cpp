// Files already in the archive or the queue are not copied again: real installations with the
// stand-in server application's Sink script, a real archive folder named by ARCHIVE_ROOT, a
// real import record in the test's data folder, every call through the command dispatch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "commands/handed_over_files.hpp"
#include "core/json.hpp"
#include "core/translation.hpp"
#include "record/import_record.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class KnownFiles : public ::testing::Test {
 protected:
  SinkInstallation inst;
  fs::path sink = inst / "local/sink";
  fs::path archive = inst.scratch("Archive");

  void SetUp() override {
    inst.use_stand_in();
    fs::create_directories(archive);
    write_file(inst / "config/site.env", "LOCAL_MODE=1\nARCHIVE_ROOT=" + archive.string() + "\n");
  }

  fs::path dropped(const fs::path& name, std::string_view content) {
    auto path = inst.scratch(fs::path("dropped") / name);
    write_file(path, content);
    return path;
  }
  std::expected<Json, std::string> stage(const std::vector<fs::path>& files,
                                         std::string_view command = "stage_sink_files") {
    std::vector<std::string> paths;
    for (const auto& file : files) paths.push_back(file.string());
    auto answer = inst.call(command, Json{{"paths", handed_over_files().remember(paths, HandOver::Drop)}});
    if (!answer) return std::unexpected(answer.error());
    return Json::parse(*answer);
  }
  std::expected<Json, std::string> import(const fs::path& folder, std::string_view command = "import_folder") {
    auto answer =
        inst.call(command, Json{{"folder", handed_over_files().remember({folder.string()}, HandOver::Chooser).front()}});
    if (!answer) return std::unexpected(answer.error());
    return Json::parse(*answer);
  }
  std::vector<std::string> sink_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sink)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// A photo of 200,000 bytes, different for each `n`.
std::string content_of(int n) { return numbered_content(n, 200000); }

TEST_F(KnownFiles, AFileStillInTheSinkIsNotCopiedAgainUnlessAskedTo) {
  const auto photo = dropped("photo.jpg", content_of(1));
  auto first = stage({photo});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["staged_files"], Json({"photo.jpg"}));
  EXPECT_EQ((*first)["already_in_archive"], Json::array());

  // The same content under another name, beside a new file: only the new one is copied.
  const auto copy = dropped("other/copy of photo.jpg", content_of(1));
  const auto fresh = dropped("fresh.jpg", content_of(2));
  auto second = stage({copy, fresh});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["staged_files"], Json({"fresh.jpg"}));
  EXPECT_EQ((*second)["already_in_archive"], Json({"copy of photo.jpg"}));
  EXPECT_EQ((*second)["already_in_archive_indexes"], Json::array({0}));
  EXPECT_EQ((*second)["stage_errors"], Json::array());

  // Only known files: nothing copied, and that is an answer, not a refusal.
  auto third = stage({copy});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)["staged_files"], Json::array());
  EXPECT_EQ((*third)["already_in_archive"], Json({"copy of photo.jpg"}));
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"fresh.jpg", "photo.jpg"}));

  // The override copies it all the same.
  auto anyway = stage({copy}, "stage_sink_files_anyway");
  ASSERT_TRUE(anyway) << anyway.error();
  EXPECT_EQ((*anyway)["staged_files"], Json({"copy of photo.jpg"}));
  EXPECT_EQ((*anyway)["already_in_archive"], Json::array());
  EXPECT_EQ(read_file(sink / "copy of photo.jpg"), content_of(1));

  // Gone from the Sink (and never in the archive): it may come in again, though the history
  // still has it.
  fs::remove(sink / "photo.jpg");
  fs::remove(sink / "copy of photo.jpg");
  auto again = stage({photo});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["staged_files"], Json({"photo.jpg"}));
}

TEST_F(KnownFiles, TheSameContentTwiceInOneCallGoesInOnce) {
  const auto a = dropped("a/IMG_1.jpg", content_of(3));
  const auto b = dropped("b/IMG_1 copy.jpg", content_of(3));
  const auto small_a = dropped("a/note.txt", "same words");
  const auto small_b = dropped("b/note again.txt", "same words");
  auto answer = stage({a, small_a, b, small_b});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json({"IMG_1.jpg", "note.txt"}));
  EXPECT_EQ((*answer)["already_in_archive"], Json({"IMG_1 copy.jpg", "note again.txt"}));
  EXPECT_EQ((*answer)["already_in_archive_indexes"], Json::array({2, 3}));
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"IMG_1.jpg", "note.txt"}));
}

TEST_F(KnownFiles, SameSizeAndEndsButAnotherMiddleIsANewFile) {
  auto content = content_of(4);
  const auto original = dropped("original.jpg", content);
  content[100000] = static_cast<char>(content[100000] ^ 1);
  const auto edited = dropped("edited.jpg", content);
  ASSERT_TRUE(stage({original}));
  auto answer = stage({edited});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json({"edited.jpg"}));
  EXPECT_EQ((*answer)["already_in_archive"], Json::array());
}

TEST_F(KnownFiles, WhatTheArchiveHoldsIsKnownOnceItWasLookedThrough) {
  write_file(archive / "2019/holiday.jpg", content_of(5));
  write_file(archive / "2019/beach.jpg", content_of(6));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> index_events;
  inst.context().events.connect([&](std::string_view kind, const OrderedJson& payload) {
    if (kind != "import") return;
    std::lock_guard lock(mutex);
    index_events.push_back(Json::parse(payload.dump()));
    changed.notify_all();
  });
  // The first import into the installation starts the look through its folders.
  ASSERT_TRUE(stage({dropped("first.jpg", content_of(7))}));
  inst.context().imports.wait_for_index();
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(index_events.empty());
    EXPECT_EQ(index_events.back()["type"], "index");
    EXPECT_EQ(index_events.back()["state"], "finished");
    EXPECT_EQ(index_events.back()["installation"], inst.folder().string());
    // The archive's two, and first.jpg when its copy was in the Sink before the look reached it.
    EXPECT_GE(index_events.back()["files"].get<int>(), 2);
  }

  auto answer = stage({dropped("holiday copy.jpg", content_of(5)), dropped("new.jpg", content_of(8))});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json({"new.jpg"}));
  EXPECT_EQ((*answer)["already_in_archive"], Json({"holiday copy.jpg"}));

  // Deleted from the archive, it may come back in: the archive decides, not the history.
  fs::remove(archive / "2019/holiday.jpg");
  auto back = stage({dropped("holiday copy.jpg", content_of(5))});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)["staged_files"], Json({"holiday copy.jpg"}));
  inst.context().imports.wait_for_index();
}

TEST_F(KnownFiles, AFolderImportCountsWhatItLeftOutAndTheOverrideCopiesIt) {
  write_file(archive / "old.jpg", content_of(9));
  ASSERT_TRUE(stage({dropped("warm-up.jpg", content_of(10))}));
  inst.context().imports.wait_for_index();

  const auto album = inst.scratch("Album");
  write_file(album / "old copy.jpg", content_of(9));
  write_file(album / "a.jpg", content_of(11));
  write_file(album / "sub/a again.jpg", content_of(11));
  write_file(album / "sub/b.jpg", content_of(12));
  auto answer = import(album);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["imported_files"], 2);
  EXPECT_EQ((*answer)["already_in_archive"], 2);
  EXPECT_EQ((*answer)["files_total"], 4);
  EXPECT_EQ((*answer)["cancelled"], false);
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"a.jpg", "b.jpg", "warm-up.jpg"}));

  auto anyway = import(album, "import_folder_anyway");
  ASSERT_TRUE(anyway) << anyway.error();
  EXPECT_EQ((*anyway)["imported_files"], 4);
  EXPECT_EQ((*anyway)["already_in_archive"], 0);
  inst.context().imports.wait_for_index();
}

// A file read on an earlier import and unchanged since is known by its stamp; one changed
// since is read again, however its size and times were put back.
TEST_F(KnownFiles, AFileChangedSinceItWasReadIsReadAgainWhateverItsTimesSay) {
  using namespace std::chrono_literals;
  // The files are read as soon as they are written: nothing would be kept otherwise.
  inst.context().imports.set_options({.folder = inst.record_folder(), .stamp_settle = 0ns});
  const auto album = inst.scratch("Album");
  write_file(album / "kept.jpg", numbered_content(30, 9000));
  write_file(album / "edited.jpg", numbered_content(31, 9000));
  write_file(album / "edited.mov", numbered_content(32, 400000));
  write_file(album / "replaced.jpg", numbered_content(33, 9000));
  auto first = import(album);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ((*first)["imported_files"], 4);
  std::size_t kept = 0;
  ASSERT_TRUE(inst.context().imports.record().read([&](sqlite3* db) -> std::expected<void, std::string> {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM hashed", -1, &statement, nullptr) != SQLITE_OK)
      return std::unexpected(sqlite3_errmsg(db));
    if (sqlite3_step(statement) == SQLITE_ROW) kept = static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
    sqlite3_finalize(statement);
    return {};
  }));
  EXPECT_EQ(kept, 4u);

  // The same size and modification time as when it was read, other bytes: in place (the
  // large one in its middle, where its partial hash does not look), and as a new file.
  auto edit = [](const fs::path& file, std::size_t at) {
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto content = read_file(file);
    content[at] = static_cast<char>(content[at] ^ 0x5a);
    write_file(file, content);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  edit(album / "edited.jpg", 4000);
  edit(album / "edited.mov", 200000);
  {
    struct stat before;
    ASSERT_EQ(::stat((album / "replaced.jpg").c_str(), &before), 0);
    fs::remove(album / "replaced.jpg");
    write_file(album / "replaced.jpg", numbered_content(34, 9000));
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (album / "replaced.jpg").c_str(), times, 0), 0);
  }
  // The count before an import reads them again too.
  auto count = import(album, "count_folder_import");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ((*count)["newFiles"], 3);
  EXPECT_EQ((*count)["alreadyInArchive"], 1);
  auto again = import(album);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["imported_files"], 3);
  EXPECT_EQ((*again)["already_in_archive"], 1);
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"edited-2.jpg", "edited-2.mov", "edited.jpg", "edited.mov",
                                                    "kept.jpg", "replaced-2.jpg", "replaced.jpg"}));
  inst.context().imports.wait_for_index();
}

// In Spanish the answer says why a file was left out in Spanish, and the history keeps the
// English it has always kept: the real installed es_ES.UTF-8 locale and this build's catalog.
TEST_F(KnownFiles, AnswersAreInTheUsersLanguageAndTheHistoryKeepsItsEnglish) {
  if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed";
  std::setlocale(LC_ALL, "C");
  setenv("LC_ALL", "es_ES.UTF-8", 1);
  unsetenv("LANGUAGE");
  use_translations(locale_dir_for(std::string(VESKARI_BINARY_DIR) + "/bin/veskari-desktop"));
  struct English {
    ~English() {
      unsetenv("LC_ALL");
      std::setlocale(LC_ALL, "C");
    }
  } english;
  const auto album = inst.scratch("Album");
  write_file(album / "photo.jpg", content_of(40));
  write_file(album / ".hidden.jpg", content_of(41));
  write_file(album / "empty.jpg", "");
  auto answer = import(album);
  ASSERT_TRUE(answer) << answer.error();
  const auto shown = album.string();
  EXPECT_EQ((*answer)["stage_errors"], Json({shown + "/.hidden.jpg está oculto y se ha dejado fuera.",
                                             shown + "/empty.jpg está vacío."}));
  auto history = inst.call("import_history");
  ASSERT_TRUE(history) << history.error();
  const auto skipped = Json::parse(*history)[0]["skippedFiles"];
  ASSERT_EQ(skipped.size(), 2u);
  EXPECT_EQ(skipped[0]["reason"], shown + "/.hidden.jpg is hidden and was skipped.");
  EXPECT_EQ(skipped[1]["reason"], shown + "/empty.jpg is empty.");
  inst.context().imports.wait_for_index();
}

TEST_F(KnownFiles, EveryCopyIsRecordedInItsBatch) {
  ASSERT_TRUE(stage({dropped("one.jpg", content_of(13)), dropped("two.jpg", content_of(14))}));
  ASSERT_TRUE(stage({dropped("one again.jpg", content_of(13))}));
  inst.context().imports.wait_for_index();
  auto& record = inst.context().imports.record();
  const auto installation = record.installation(inst.folder(), inst / "local/state").value();
  const auto batches = record.batches(installation).value();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].source.label, "one again.jpg");
  EXPECT_EQ(batches[0].source.kind, record::SourceKind::Drop);
  EXPECT_EQ(batches[0].added, 0u);
  EXPECT_EQ(batches[0].already, 1u);
  EXPECT_EQ(batches[0].state, record::BatchState::Finished);
  EXPECT_EQ(batches[1].source.label, "") << "several files have no name; the page counts them";
  EXPECT_EQ(batches[1].added, 2u);
}

TEST(RecordNotice, ASetAsideRecordIsToldOnceAsAnImportEvent) {
  SinkInstallation inst;
  inst.use_stand_in();
  write_file(inst.record_folder() / record::record_file_name, std::string(4096, 'x'));
  std::vector<Json> notices;
  std::mutex mutex;
  inst.context().events.connect([&](std::string_view kind, const OrderedJson& payload) {
    std::lock_guard lock(mutex);
    if (kind == "import" && payload["type"] == "record-notice") notices.push_back(Json::parse(payload.dump()));
  });
  const auto file = inst.scratch("photo.jpg");
  write_file(file, content_of(15));
  for (int round = 0; round < 2; ++round) {
    auto answer = inst.call("stage_sink_files",
                            Json{{"paths", handed_over_files().remember({file.string()}, HandOver::Drop)}});
    ASSERT_TRUE(answer) << answer.error();
  }
  inst.context().imports.wait_for_index();
  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0]["message"].get<std::string>().find("was set aside"), std::string::npos)
      << notices[0]["message"];
  // The new record works: the second drop found the first one's copy.
  EXPECT_EQ(read_file(inst / "local/sink/photo.jpg"), content_of(15));
  EXPECT_FALSE(fs::exists(inst / "local/sink/photo-2.jpg"));
}

}  // namespace
}  // namespace veskari
