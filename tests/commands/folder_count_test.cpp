// What an import of a folder would copy, counted before it starts: through the command
// dispatch, with a real installation (the stand-in server application's Sink script), a real
// archive folder named by ARCHIVE_ROOT and a real import record in the test's data folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/handed_over_files.hpp"
#include "core/json.hpp"
#include "record/import_record.hpp"
#include "sink/sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// A photo of 300,000 bytes, different for each `n`.
std::string content_of(int n) { return numbered_content(n, 300000); }

class FolderCount : public ::testing::Test {
 protected:
  SinkInstallation inst;
  fs::path archive = inst.scratch("Archive");

  void SetUp() override {
    inst.use_stand_in();
    fs::create_directories(archive);
    write_file(inst / "config/site.env", "LOCAL_MODE=1\nARCHIVE_ROOT=" + archive.string() + "\n");
  }
  std::string token(const fs::path& folder) {
    return handed_over_files().remember({folder.string()}, HandOver::Chooser).front();
  }
  Json call(std::string_view command, const fs::path& folder) {
    auto answer = inst.call(command, Json{{"folder", token(folder)}});
    EXPECT_TRUE(answer) << command << ": " << answer.error();
    return answer ? Json::parse(*answer) : Json();
  }
  std::size_t batches() {
    auto& record = inst.context().imports.record();
    return record.batches(record.installation(inst.folder(), inst / "local/state").value()).value().size();
  }
};

TEST_F(FolderCount, CountsWhatTheImportThenCopiesAndLeavesOut) {
  // In the archive before anything was imported: known once the look through it has finished,
  // which the count waits for.
  write_file(archive / "2019/old.jpg", content_of(1));
  const auto album = inst.scratch("Album");
  std::string edited = content_of(5);
  edited[150000] = static_cast<char>(edited[150000] ^ 1);
  for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
           {"old copy.jpg", content_of(1)},        // in the archive
           {"a.jpg", content_of(2)},               // new
           {"sub/a again.jpg", content_of(2)},     // the same as an earlier file of the folder
           {"note.txt", "a small note"},           // new, small enough to be hashed whole at once
           {"sub/note again.txt", "a small note"}, // the same
           {"b.jpg", content_of(3)},               // new
           {"burst 1.jpg", content_of(5)},         // new
           {"burst 2.jpg", edited},                // same size and ends, another middle: new too
           {"empty.jpg", ""},                      // left out as empty: neither
           {".hidden.jpg", content_of(6)},         // left out as hidden: not a file of the count
       })
    write_file(album / name, content);

  const auto before = call("count_folder_import", album);
  EXPECT_EQ(before, Json::parse(R"({"files":9,"newFiles":5,"alreadyInArchive":3,"cancelled":false})"));
  // The count copies and records nothing.
  EXPECT_FALSE(fs::exists(inst / "local/sink/a.jpg"));
  EXPECT_EQ(batches(), 0u);

  const auto imported = call("import_folder", album);
  EXPECT_EQ(imported["imported_files"], before["newFiles"]);
  EXPECT_EQ(imported["already_in_archive"], before["alreadyInArchive"]);
  // The hidden file was left out by rule, the empty one because there was nothing to import.
  EXPECT_EQ(imported["stage_errors"], Json({(album / ".hidden.jpg").string() + " is hidden and was skipped.",
                                            (album / "empty.jpg").string() + " is empty."}));
  EXPECT_EQ(imported["skipped_by_rule"], Json::array({0}));

  // Imported once, everything is known: a second import would copy nothing.
  EXPECT_EQ(call("count_folder_import", album),
            Json::parse(R"({"files":9,"newFiles":0,"alreadyInArchive":8,"cancelled":false})"));
  EXPECT_EQ(batches(), 1u);
  inst.context().imports.wait_for_index();
}

TEST_F(FolderCount, RefusesWhatTheImportRefuses) {
  const auto file = inst.scratch("photo.jpg");
  write_file(file, content_of(7));
  const auto cases = std::vector<std::pair<std::string, std::string>>{
      {token(file), file.string() + " is not a folder."},
      {"/home/nobody", "/home/nobody was not handed over by the desktop; drop it or open it with Veskari."},
  };
  for (const auto& [given, sentence] : cases) {
    auto answer = inst.call("count_folder_import", Json{{"folder", given}});
    ASSERT_FALSE(answer) << *answer;
    EXPECT_EQ(answer.error(), sentence);
  }
}

}  // namespace
}  // namespace veskari
