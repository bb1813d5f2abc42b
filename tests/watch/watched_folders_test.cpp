// The list of watched folders in the configuration folder, and the names of files still being
// written.
#include <gtest/gtest.h>

#include "support/test_support.hpp"
#include "watch/seen_files.hpp"
#include "watch/tree_watch.hpp"
#include "watch/watched_folders.hpp"

namespace veskari {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Checks how the watcher's knowledge survives on disk: the list of folders, and the record of
// files already seen, are written, loaded again and compared. Unusable content must lead to an
// empty result and not to a failure, and for the folder list also to a notice. The rule for
// partial names is tested on names alone. Tests that touch the disk use a temporary folder of
// their own, so they share no state.
TEST(WatchedFolders, ListSurvivesASaveAndIsFoundInTheConfigurationFolder) {
  TempDir home;
  // Set before watched_folders_file() is called, because the path it returns is built from this
  // variable.
  testing::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  const auto file = watched_folders_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, home / "config/veskari/watched-folders.json");
  EXPECT_TRUE(read_watched_folders(*file).folders.empty());
  EXPECT_FALSE(read_watched_folders(*file).notice) << "no file is no notice";

  // One entry is paused and one is not, so a flag that is dropped or fixed on the way through the
  // file makes the comparison fail.
  const std::vector<WatchedFolder> folders = {{"a1", "/home/u/Pictures", "/home/u/veskari", false},
                                              {"b2", "/media/card/DCIM", "/home/u/veskari", true}};
  ASSERT_TRUE(write_watched_folders(*file, folders));
  const auto read = read_watched_folders(*file);
  EXPECT_EQ(read.folders, folders);
  EXPECT_FALSE(read.notice);
  EXPECT_EQ(new_watched_folder_id().size(), 16u);
  EXPECT_NE(new_watched_folder_id(), new_watched_folder_id());
}

TEST(WatchedFolders, AnUnusableFileIsAnEmptyListWithOneNoticeAndIsSetAside) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the binary case holds a zero byte: its length
    // of 4 is given explicitly, where a pointer would end after two bytes.
    std::string content;
  } cases[] = {
      {"not JSON", "{\"folders\": [ "},
      {"not an object", "[]"},
      {"no folders", "{\"version\":1}"},
      {"a folder without its path", R"({"folders":[{"id":"a","installation":"/i","paused":false}]})"},
      {"a relative path", R"({"folders":[{"id":"a","path":"Pictures","installation":"/i","paused":false}]})"},
      {"paused as text", R"({"folders":[{"id":"a","path":"/p","installation":"/i","paused":"no"}]})"},
      {"binary", std::string("\xff\xfe\x00\x01", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "watched-folders.json";
    testing::write_file(file, c.content);
    const auto read = read_watched_folders(file);
    EXPECT_TRUE(read.folders.empty());
    // Must stop the test on failure, as the next line dereferences the notice.
    ASSERT_TRUE(read.notice);
    EXPECT_NE(read.notice->find(file.string()), std::string::npos) << *read.notice;
    EXPECT_FALSE(fs::exists(file));
    // The content is kept unchanged under the new name, so a list damaged by a slip in hand
    // editing can still be recovered.
    EXPECT_EQ(testing::read_file(dir / "watched-folders.json.unreadable"), c.content);
    // The next start finds nothing, and says nothing more.
    EXPECT_FALSE(read_watched_folders(file).notice);
  }
}

// Unlike a missing file, which is silent, something that exists but cannot be read as a file has
// to give a notice.
TEST(WatchedFolders, AFolderInThePlaceOfTheFileIsNoFailedStart) {
  TempDir dir;
  fs::create_directories(dir / "watched-folders.json");
  const auto read = read_watched_folders(dir / "watched-folders.json");
  EXPECT_TRUE(read.folders.empty());
  EXPECT_TRUE(read.notice);
}

TEST(PartialNames, FilesStillBeingWrittenAreKnownByTheirNames) {
  // An ending counts only when it is the last one and a name stands before it: "scan.tmp" is
  // partial, while ".part" and "notes.tmp.txt" are not. "~$" counts only at the start.
  const struct {
    const char* name;
    bool partial;
  } cases[] = {
      {"holiday.jpg", false},          {"holiday.jpg.part", true},      {"video.mp4.crdownload", true},
      {"archive.zip.partial", true},   {"photo.heic.download", true},   {"scan.tmp", true},
      {"~$report.docx", true},         {".goutputstream-X1Y2Z3", true}, {"part", false},
      {".part", false},                {"party.jpg", false},            {"notes.tmp.txt", false},
      {"report~$.docx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_partial_name(c.name), c.partial) << c.name;
}

// What a folder held is read back exactly, whatever its names hold; an unreadable list is an
// empty one (then the import record decides what is new).
TEST(SeenFiles, NamesWithLineBreaksTabsAndPercentSignsComeBackAsTheyWere) {
  TempDir dir;
  // The "state" folder does not exist yet, so load() must accept a missing file and save() must
  // create the parent folder.
  const fs::path file = dir / "state/abc.seen";
  // "%25" and "%0A" are literal parts of a name here and must not come back as "%" and a line
  // break. The stamps are size and modification time, one of them negative.
  const std::vector<std::pair<std::string, FileStamp>> files = {
      {"plain.jpg", {10, 1}},
      {"2026/trip/line\nbreak.jpg", {20, 2}},
      {"two\nlines\r.jpg", {30, -3}},
      {"tab\there.jpg", {40, 4}},
      {"100%25 real %0A.jpg", {50, 5}},
      {"%", {60, 6}},
  };
  {
    // This object is gone before the second load, so what is found there can only come from the
    // file.
    SeenFiles seen = SeenFiles::load(file);
    EXPECT_EQ(seen.size(), 0u);
    for (const auto& [name, stamp] : files) seen.mark(name, stamp);
    ASSERT_TRUE(seen.save());
  }
  SeenFiles again = SeenFiles::load(file);
  EXPECT_EQ(again.size(), files.size());
  for (const auto& [name, stamp] : files) {
    EXPECT_TRUE(again.matches(name, stamp)) << name;
    // The name alone is not enough: "plain.jpg" seen with 10 bytes does not match at 11 bytes with
    // the same time.
    EXPECT_FALSE(again.matches(name, FileStamp{stamp.size + 1, stamp.mtime_ns})) << name;
  }
  again.forget_below("2026/");
  EXPECT_FALSE(again.matches("2026/trip/line\nbreak.jpg", {20, 2}));
  EXPECT_TRUE(again.matches("plain.jpg", {10, 1}));

  testing::write_file(file, std::string("\xff\x00garbage\n12\tnot-a-number\tx\n"));
  EXPECT_EQ(SeenFiles::load(file).size(), 0u);
}

}  // namespace
}  // namespace veskari
