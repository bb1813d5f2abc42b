// The import history through the command dispatch, as the page asks for it: real imports
// (a drop, a folder, the override) into a real installation with the stand-in server
// application's Sink script, recorded in a real SQLite file, and read back across a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/handed_over_files.hpp"
#include "core/json.hpp"
#include "sink/sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The imports run in the order folder, drop, override, and the history lists the newest first, so
// the expected rows stand in reverse.
TEST(ImportHistory, EveryImportIsABatchWithItsSourceCountsAndFiles) {
  SinkInstallation inst;
  inst.use_stand_in();
  const auto album = inst.scratch("Holiday 2019");
  // Same name, different bytes: both photos are added, the second stored as IMG_0001-2.jpg, while
  // the empty file is skipped.
  write_file(album / "day1/IMG_0001.jpg", "first day");
  write_file(album / "day2/IMG_0001.jpg", "second day");
  write_file(album / "empty.jpg", "");
  const auto dropped = inst.scratch("dropped/beach copy.jpg");
  // The same bytes as day1/IMG_0001.jpg under another name, so the plain drop finds them already
  // there and only the override adds them.
  write_file(dropped, "first day");

  auto folder = inst.call("import_folder",
                          Json{{"folder", handed_over_files().remember({album.string()}, HandOver::Chooser).front()}});
  ASSERT_TRUE(folder) << folder.error();
  // One token serves both calls below: redeeming it for the drop does not use it up.
  const auto token = handed_over_files().remember({dropped.string()}, HandOver::Drop);
  auto drop = inst.call("stage_sink_files", Json{{"paths", token}});
  ASSERT_TRUE(drop) << drop.error();
  auto anyway = inst.call("stage_sink_files_anyway", Json{{"paths", token}});
  ASSERT_TRUE(anyway) << anyway.error();
  // The history is read only after the index work is done, so the answer does not race with it.
  inst.context().imports.wait_for_index();

  auto answer = inst.call("import_history");
  ASSERT_TRUE(answer) << answer.error();
  const auto history = Json::parse(*answer);
  ASSERT_EQ(history.size(), 3u);
  // Added files are listed by the name they got in the Sink, files already there by the full path
  // they came from. A drop of one file is labelled with the file's name, a folder import with the
  // folder's.
  struct Expected {
    std::string source, label, state;
    int added, already, skipped;
    Json added_files, already_files;
  };
  const std::vector<Expected> expected = {
      {"drop", "beach copy.jpg", "finished", 1, 0, 0, Json({"beach copy.jpg"}), Json::array()},
      {"drop", "beach copy.jpg", "finished", 0, 1, 0, Json::array(), Json({dropped.string()})},
      {"folder", "Holiday 2019", "finished", 2, 0, 1, Json({"IMG_0001.jpg", "IMG_0001-2.jpg"}), Json::array()},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& batch = history[i];
    const auto& want = expected[i];
    EXPECT_EQ(batch["source"], want.source);
    EXPECT_EQ(batch["label"], want.label);
    EXPECT_EQ(batch["state"], want.state);
    EXPECT_EQ(batch["added"], want.added);
    EXPECT_EQ(batch["already"], want.already);
    EXPECT_EQ(batch["skipped"], want.skipped);
    EXPECT_EQ(batch["addedFiles"], want.added_files);
    EXPECT_EQ(batch["alreadyFiles"], want.already_files);
    // The times differ from run to run, so only their type is checked.
    EXPECT_TRUE(batch["started"].is_number());
    EXPECT_TRUE(batch["ended"].is_number());
  }
  // Only the folder import skipped something. Its entry pairs the full path with a reason that
  // names the path again.
  EXPECT_EQ(history[2]["skippedFiles"],
            Json::parse(Json::array({{{"item", album.string() + "/empty.jpg"},
                                      {"reason", album.string() + "/empty.jpg is empty."}}}).dump()));

  // Kept across runs: a new program's context reads the same record file.
  AppContext later;
  // The new context shares nothing with the first but the record folder, set before the first
  // command, so an equal answer must come from what was written there.
  later.imports.set_options({.folder = inst.record_folder()});
  auto again = dispatch("import_history", Json{{"instancePath", inst.folder().string()}}, later);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(Json::parse(*again), history);
}

// Both files come by OpenWith and are staged by the same command. The one difference is that
// scan.png was noted as waiting first, which alone turns its source from "open-with" into
// "waiting".
TEST(ImportHistory, FilesThatWaitedForASetupAreToldApart) {
  SinkInstallation inst;
  inst.use_stand_in();
  const auto photo = inst.scratch("opened/scan.png");
  write_file(photo, "a scan");
  const auto other = inst.scratch("opened/other.png");
  write_file(other, "another scan");
  const auto waited = handed_over_files().remember({photo.string()}, HandOver::OpenWith);
  const auto opened = handed_over_files().remember({other.string()}, HandOver::OpenWith);
  // A string that is no token may stand among the real ones without failing the call.
  ASSERT_TRUE(inst.call("note_waiting_files", Json{{"paths", {waited.front(), "/not/a/token"}}}));
  ASSERT_TRUE(inst.call("stage_sink_files", Json{{"paths", waited}}));
  ASSERT_TRUE(inst.call("stage_sink_files", Json{{"paths", opened}}));
  inst.context().imports.wait_for_index();
  auto answer = inst.call("import_history");
  ASSERT_TRUE(answer) << answer.error();
  const auto history = Json::parse(*answer);
  ASSERT_EQ(history.size(), 2u);
  // other.png was staged last, so it comes first.
  EXPECT_EQ(history[0]["source"], "open-with");
  EXPECT_EQ(history[0]["label"], "other.png");
  EXPECT_EQ(history[1]["source"], "waiting");
  EXPECT_EQ(history[1]["label"], "scan.png");
}

TEST(ImportHistory, RefusesWhatIsNoInstallation) {
  SinkInstallation inst;
  // An instancePath that leads to no installation must give an error with some text, not an empty
  // history; the wording is left open.
  auto answer = inst.call("import_history", Json{{"instancePath", inst.scratch("nothing here").string()}});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
}

}  // namespace
}  // namespace veskari
