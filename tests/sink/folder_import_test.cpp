// Folder imports with real folders: what the walk finds and leaves out (links, hidden entries,
// nesting, unreadable parts, the Sink itself), names that clash in the flat Sink, cancelling
// midway, and the commands as the page calls them, with "ensure" and "status" from the
// scripted Sink fixture run by the real interpreter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "commands/handed_over_files.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "sink/folder_import.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Builds a small album on disk for each test, then imports it and compares the Sink folder and the
// list of skipped entries. The lower tests call count_folder and import_folder_files directly on
// open folder descriptors; the later ones go through dispatch, where a folder must be named by a
// token from handed_over_files. Counting comes first, since its totals are passed into the import.
// The Sink is flat, so a file from any depth lands beside the others under its own name or a
// numbered one.
class FolderImport : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialised from it, in declaration order.
  SinkInstallation inst;
  fs::path sink = inst / "local/sink";
  fs::path album = inst.scratch("Holiday 2019");

  void SetUp() override {
    // Makes the scripted status answer with a recognisable key, which a later test looks for in
    // the command's reply.
    inst.use_scripted(inst.plan_with_status(Json{{"from", "status"}}));
    fs::create_directories(album);
    fs::create_directories(sink);
  }

  // The default content is not empty on purpose, as an empty file would be skipped instead of
  // imported.
  fs::path put(const fs::path& relative, std::string_view content = "bytes") const {
    const auto path = album / relative;
    fs::create_directories(path.parent_path());
    write_file(path, content);
    return path;
  }

  StagingItem item(const fs::path& folder, HandOver how = HandOver::Drop) const {
    const auto redeemed = handed_over_files().redeem(handed_over_files().remember({folder.string()}, how).front());
    return StagingItem{redeemed->file.path, folder.string(), redeemed->file.identity,
                       folder.string() + " changed after it was dropped; drop it again."};
  }

  UniqueFd open_folder(const fs::path& folder) const {
    // Opened for reading because the folder's entries are listed through this descriptor. The Sink
    // is opened with O_PATH instead, which is enough to name files relative to it.
    return UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  // Imports `album` straight into the Sink folder, as the command does after its checks.
  FolderImportResult import_album(const Cancellation& cancel = Cancellation(),
                                  const std::function<void(const FolderProgress&)>& progress = {}) const {
    const auto root = open_folder(album);
    const UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto totals = count_folder(root.get());
    auto result = import_folder_files(sink_dir.get(), root.get(), album.string(), totals, cancel, progress);
    // A fatal assertion cannot be used in a function that returns a value, so a failure is
    // recorded and an empty result handed back.
    EXPECT_TRUE(result) << result.error();
    return result ? *result : FolderImportResult{};
  }

  std::vector<std::string> sink_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sink)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before any comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FolderImport, WalkFindsRegularFilesAndLeavesOutTheRestSayingWhy) {
  put("a.jpg", "aaaa");
  put("2019/June/b.jpg", "bbbbbb");
  put("2019/June/.thumb.jpg", "hidden");
  put(".cache/c.jpg", "in a hidden folder");
  put("2019/empty.jpg", "");
  fs::create_symlink(album / "a.jpg", album / "link.jpg");
  fs::create_symlink(album / "2019", album / "folder-link");
  fs::create_symlink("/etc", album / "2019/outside");
  ASSERT_EQ(::mkfifo((album / "pipe").c_str(), 0600), 0);

  const auto root = open_folder(album);
  EXPECT_EQ(count_folder(root.get()),
            (FolderCount{.files = 3, .bytes = 10, .hidden = 2, .links = 3, .other = 1, .unreadable = 0}));

  const auto result = import_album();
  EXPECT_EQ(result.staged, 2u);
  EXPECT_EQ(result.staged_bytes, 10u);
  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(read_file(sink / "b.jpg"), "bbbbbb");
  const std::string a = album.string();
  // In the walk's order: each folder's names in byte order, depth first.
  EXPECT_EQ(result.skipped, (std::vector<std::string>{
                                a + "/.cache is hidden and was skipped.",
                                a + "/2019/June/.thumb.jpg is hidden and was skipped.",
                                a + "/2019/empty.jpg is empty.",
                                a + "/2019/outside is a symbolic link and was skipped.",
                                a + "/folder-link is a symbolic link and was skipped.",
                                a + "/link.jpg is a symbolic link and was skipped.",
                                a + "/pipe is not a file.",
                            }));
  // Only the hidden ones were left out by rule.
  EXPECT_EQ(result.skipped_by_rule, (std::vector<std::size_t>{0, 1}));
}

TEST_F(FolderImport, ClashingNamesAreNumberedInTheFlatSink) {
  write_file(sink / "photo.jpg", "already waiting");
  // Each file holds its folder's name, so the contents show later which source received which
  // number.
  for (const char* folder : {"a", "b", "c"}) put(fs::path(folder) / "photo.jpg", folder);
  put("c/.veskari-incoming-scan.png", "hidden, so left out");
  put("d/.veskari-incoming-", "hidden too");
  put("d/README", "one");
  put("e/README", "two");
  const auto result = import_album();
  // Three photos and two READMEs; the two dot names under c and d are hidden and take no number.
  EXPECT_EQ(result.staged, 5u);
  // The waiting photo.jpg keeps its name, so a, b and c become 2, 3 and 4 in the walk's order. The
  // number goes before the extension, or at the end when there is none, as in README-2.
  EXPECT_EQ(sink_names(),
            (std::vector<std::string>{"README", "README-2", "photo-2.jpg", "photo-3.jpg", "photo-4.jpg", "photo.jpg"}));
  EXPECT_EQ(read_file(sink / "photo.jpg"), "already waiting");
  EXPECT_EQ(read_file(sink / "photo-2.jpg"), "a");
  EXPECT_EQ(read_file(sink / "photo-4.jpg"), "c");
  EXPECT_EQ(read_file(sink / "README-2"), "two");
}

TEST_F(FolderImport, CancelMidwayFinishesTheFileAndStops) {
  // All names differ and lie in one folder, so each copy keeps its source's name and can be
  // compared with it below.
  for (int i = 0; i < 20; ++i) put("scan-" + std::to_string(100 + i) + ".png", "scan " + std::to_string(i));
  // One descriptor serves the count and both imports, so each walk has to list the folder from its
  // beginning again.
  const auto root = open_folder(album);
  const UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto totals = count_folder(root.get());
  for (const bool cancelled_at_start : {false, true}) {
    SCOPED_TRACE(cancelled_at_start ? "cancelled before the first file" : "cancelled after the third");
    // Copies left from the first round would add to the count and push new ones to numbered names.
    for (const auto& name : sink_names()) fs::remove(sink / name);
    Cancellation cancel;
    if (cancelled_at_start) cancel.cancel();
    std::vector<std::size_t> told;
    // Told after every file: the cancel comes once the third is in, as a click would.
    auto result = import_folder_files(
        sink_dir.get(), root.get(), album.string(), totals, cancel,
        [&](const FolderProgress& p) {
          told.push_back(p.files);
          // Cancelling from inside the report stops the import before the fourth file, which makes
          // the count exactly 3 without any timing.
          if (p.files == 3) cancel.cancel();
        },
        std::chrono::milliseconds(0));
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->cancelled);
    const std::size_t expected = cancelled_at_start ? 0 : 3;
    EXPECT_EQ(result->staged, expected);
    // A last report is due even when no file went in; with the cancel at the start it says 0.
    EXPECT_EQ(told.back(), expected);  // the last word says how far it got
    ASSERT_EQ(sink_names().size(), expected);
    // What went in is complete: every copy has its source's bytes.
    for (const auto& name : sink_names()) EXPECT_EQ(read_file(sink / name), read_file(album / name)) << name;
  }
}

// A cancel that comes while only entries the import leaves out are still ahead (nothing more
// would be copied) still ends the import as cancelled: the user asked it to stop, and the
// entries not yet looked at were not looked at.
TEST_F(FolderImport, ACancelWithOnlyLeftOutEntriesAheadIsReportedAsCancelled) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> ahead;  // what lies after a/photo.jpg in the walk
  } cases[] = {
      {"hidden files",
       [](const fs::path& root) {
         write_file(root / "b/.thumbnails", "hidden");
         write_file(root / "b/.DS_Store", "hidden");
       }},
      {"a link", [](const fs::path& root) { fs::create_symlink(root / "a/photo.jpg", root / "b-link.jpg"); }},
      {"a pipe", [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "c-pipe").c_str(), 0600), 0); }},
      {"an empty folder", [](const fs::path& root) { fs::create_directories(root / "d/e"); }},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& name : sink_names()) fs::remove(sink / name);
    const auto root = album / std::to_string(++number);
    write_file(root / "a/photo.jpg", "the one file");
    c.ahead(root);
    const auto root_fd = open_folder(root);
    const UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    Cancellation cancel;
    // Told after every file: the cancel comes once the one file is in, as a click would.
    auto result = import_folder_files(
        sink_dir.get(), root_fd.get(), root.string(), count_folder(root_fd.get()), cancel,
        [&](const FolderProgress& p) {
          if (p.files == 1) cancel.cancel();
        },
        std::chrono::milliseconds(0));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->staged, 1u);
    EXPECT_TRUE(result->cancelled);
    EXPECT_EQ(sink_names(), std::vector<std::string>{"photo.jpg"});
  }
}

// A folder listed as a folder and swapped for a link before the walk goes into it must not
// lead the import out of the chosen folder. The swap is made from the progress report, which
// the import gives on its own thread between files: after the listing, before the folder is
// opened. The walk looks a few hundred files ahead of the one being named, so the folder
// before holds more than that.
TEST_F(FolderImport, AFolderSwappedForALinkAfterTheListingIsNotFollowed) {
  constexpr int before = 600;
  for (int i = 0; i < before; ++i) put("a/photo-" + std::to_string(1000 + i) + ".jpg", "inside " + std::to_string(i));
  put("b/own.jpg", "inside too");
  const auto outside = inst.scratch("private");
  write_file(outside / "secret.jpg", "not to be imported");
  const auto root = open_folder(album);
  const UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  bool swapped = false;
  auto result = import_folder_files(
      sink_dir.get(), root.get(), album.string(), count_folder(root.get()), Cancellation(),
      [&](const FolderProgress& p) {
        if (p.files != 1 || swapped) return;
        fs::remove_all(album / "b");
        fs::create_directory_symlink(outside, album / "b");
        swapped = true;
      },
      std::chrono::milliseconds(0));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(swapped);
  EXPECT_EQ(result->staged, static_cast<std::size_t>(before));
  EXPECT_FALSE(result->cancelled);
  EXPECT_EQ(result->skipped, std::vector<std::string>{album.string() + "/b is a symbolic link and was skipped."});
  const auto names = sink_names();
  EXPECT_EQ(names.size(), static_cast<std::size_t>(before));
  EXPECT_FALSE(fs::exists(sink / "secret.jpg"));
  EXPECT_FALSE(fs::exists(sink / "own.jpg"));
}

TEST_F(FolderImport, DeepFoldersStopAtTheLimitAndTheSinkBelowIsLeftOut) {
  fs::path deep;
  for (int level = 0; level <= folder_depth_limit + 1; ++level) deep /= "d";
  put(deep / "too-deep.jpg", "far down");
  fs::path within;
  for (int level = 0; level < folder_depth_limit; ++level) within /= "d";
  put(within / "deepest.jpg", "still found");
  const auto result = import_album();
  EXPECT_EQ(sink_names(), std::vector<std::string>{"deepest.jpg"});
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_EQ(result.skipped[0], (album / within / "d").string() + " lies too deep in the folder and was skipped.");

  // The Sink inside the folder being imported (an import of the whole home folder) is not
  // imported into itself.
  SinkInstallation home;
  home.use_scripted(home.plan_with_status(Json::object()));
  write_file(home / "photo.jpg", "photo");
  write_file(home / "local/sink/waiting.jpg", "waiting");
  AppContext context;
  context.imports.set_options({.folder = home.record_folder()});
  auto answer = dispatch("import_folder",
                         Json{{"instancePath", home.folder().string()},
                              {"folder", handed_over_files().remember({home.folder().string()}, HandOver::Drop).front()}},
                         context);
  ASSERT_TRUE(answer) << answer.error();
  const auto snapshot = Json::parse(*answer);
  const auto skipped = snapshot["stage_errors"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(skipped.begin(), skipped.end(),
                      (home / "local/sink").string() + " is the Sink itself and was skipped."),
            skipped.end());
  EXPECT_TRUE(fs::exists(home / "local/sink/photo.jpg"));
  EXPECT_FALSE(fs::exists(home / "local/sink/waiting-2.jpg"));
}

// Runs `check` in a child without root's right to read everything (as "nobody" when this is
// root), answering what it printed; a folder mode 000 is then unreadable, as for a user.
std::string as_ordinary_user(const std::function<std::string()>& check) {
  int out[2];
  if (::pipe(out) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // The group has to change first: once the user is no longer root, the process has lost the
    // right to change it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    // Runs in the child's copy of memory, so only the returned text reaches the parent; a failed
    // expectation in here would not be noticed there.
    const std::string said = check();
    (void)!::write(out[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  // Reads until every write end is closed. The parent closed its own just above, otherwise this
  // would wait forever.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

TEST_F(FolderImport, UnreadableFoldersAndFilesAreListedAndTheRestGoesIn) {
  put("open/a.jpg", "a");
  put("locked/b.jpg", "b");
  put("c.jpg", "c");
  const auto secret = put("secret.jpg", "d");
  fs::permissions(album / "locked", fs::perms::none);
  fs::permissions(secret, fs::perms::none);
  // The child may be another user: it must reach the folders and write the Sink.
  for (fs::path at = album; at != at.root_path(); at = at.parent_path()) {
    if (at == album / "locked") continue;
    ::chmod(at.c_str(), 0755);
  }
  for (fs::path at = sink; at != at.root_path(); at = at.parent_path()) ::chmod(at.c_str(), 0777);
  ::chmod((album / "open").c_str(), 0755);
  const std::string a = album.string();
  const std::string said = as_ordinary_user([&] {
    const UniqueFd root(::open(album.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd sink_dir(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root || !sink_dir) return std::string("cannot reach the folders: ") + os_error_text(errno);
    const auto count = count_folder(root.get());
    auto result = import_folder_files(sink_dir.get(), root.get(), a, count, Cancellation(), {});
    if (!result) return result.error();
    Json answer{{"unreadable", count.unreadable}, {"staged", result->staged}, {"skipped", result->skipped},
                {"answered", Json(to_json(*result))}};
    return answer.dump();
  });
  fs::permissions(album / "locked", fs::perms::owner_all);
  if (said.starts_with("cannot reach")) GTEST_SKIP() << said;
  const auto answer = Json::parse(said);
  EXPECT_EQ(answer["unreadable"], 1);
  EXPECT_EQ(answer["staged"], 2);
  EXPECT_EQ(answer["skipped"], Json({"Could not read " + a + "/locked: " + os_error_text(EACCES),
                                     "Could not read " + a + "/secret.jpg: " + os_error_text(EACCES)}));
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"a.jpg", "c.jpg"}));
  // What could not be read was not left out by rule.
  EXPECT_EQ(answer["answered"]["stage_errors"], answer["skipped"]);
  EXPECT_EQ(answer["answered"]["skipped_by_rule"], Json::array());
}

TEST_F(FolderImport, CommandsTakeOnlyHandedOverFoldersAndNarrate) {
  put("a.jpg", "aaaa");
  put("sub/b.jpg", "bb");
  AppContext context;
  context.imports.set_options({.folder = inst.record_folder()});
  std::mutex mutex;
  std::vector<Json> events;
  context.events.connect([&](std::string_view kind, const OrderedJson& payload) {
    std::lock_guard lock(mutex);
    if (kind == "folder-import") events.push_back(Json::parse(payload.dump()));
  });
  auto call = [&](std::string_view command, Json args) -> std::expected<Json, std::string> {
    args["instancePath"] = inst.folder().string();
    auto answer = dispatch(command, args, context);
    if (!answer) return std::unexpected(answer.error());
    return Json::parse(*answer);
  };

  // A plain path names nothing the desktop handed over.
  auto plain = call("import_folder", Json{{"folder", album.string()}});
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), album.string() + " was not handed over by the desktop; drop it or open it with Veskari.");
  EXPECT_TRUE(sink_names().empty());

  const auto token = handed_over_files().remember({album.string()}, HandOver::Chooser).front();
  auto answer = call("import_folder", Json{{"folder", token}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["from"], "status");
  EXPECT_EQ((*answer)["imported_files"], 2);
  EXPECT_EQ((*answer)["imported_bytes"], 6);
  EXPECT_EQ((*answer)["files_total"], 2);
  EXPECT_EQ((*answer)["cancelled"], false);
  EXPECT_EQ((*answer)["stage_errors"], Json::array());
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  {
    std::lock_guard lock(mutex);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), (Json{{"type", "progress"}, {"files", 0}, {"filesTotal", 2}, {"bytes", 0},
                                    {"bytesTotal", 6}, {"secondsLeft", nullptr}}));
    EXPECT_EQ(events.back()["files"], 2);
    EXPECT_EQ(events.back()["bytes"], 6);
    EXPECT_EQ(events.back()["secondsLeft"], 0.0);
  }

  // A folder put in the place of the one chosen is not imported, nor is a file.
  fs::rename(album, inst.scratch("moved away"));
  fs::create_directories(album);
  put("other.jpg");
  auto swapped = call("import_folder", Json{{"folder", token}});
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), album.string() + " changed after it was chosen; choose it again.");
  auto file = call("import_folder", Json{{"folder", handed_over_files().remember({(album / "other.jpg").string()},
                                                                                   HandOver::Drop).front()}});
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), (album / "other.jpg").string() + " is not a folder.");

  // Nothing to stop.
  auto cancelled = dispatch("cancel_folder_import", Json::object(), context);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, "false");
}

TEST_F(FolderImport, TheAnswerMarksWhatWasLeftOutByRule) {
  AppContext context;
  context.imports.set_options({.folder = inst.record_folder()});
  // Each case a folder of its own with one photo beside what is left out, in the walk's order.
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> make;
    std::vector<std::string> endings;  // of the sentences in "stage_errors", after the folder
    Json by_rule;
  };
  const std::vector<Case> cases = {
      {"a hidden file", [](const fs::path& f) { write_file(f / ".DS_Store", "x"); },
       {"/.DS_Store is hidden and was skipped."}, Json::array({0})},
      {"a hidden folder", [](const fs::path& f) { write_file(f / ".thumbnails/t.jpg", "x"); },
       {"/.thumbnails is hidden and was skipped."}, Json::array({0})},
      {"a link", [](const fs::path& f) { fs::create_symlink(f / "photo.jpg", f / "link.jpg"); },
       {"/link.jpg is a symbolic link and was skipped."}, Json::array()},
      {"a pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "pipe").c_str(), 0600), 0); },
       {"/pipe is not a file."}, Json::array()},
      {"an empty file", [](const fs::path& f) { write_file(f / "empty.jpg", ""); }, {"/empty.jpg is empty."},
       Json::array()},
      {"a link, then hidden items among problems",
       [](const fs::path& f) {
         fs::create_symlink(f / "photo.jpg", f / "a link.jpg");
         write_file(f / "b/.hidden.jpg", "x");
         write_file(f / "b/empty.jpg", "");
         write_file(f / "c/.cache/x.jpg", "x");
       },
       {"/a link.jpg is a symbolic link and was skipped.", "/b/.hidden.jpg is hidden and was skipped.",
        "/b/empty.jpg is empty.", "/c/.cache is hidden and was skipped."},
       Json::array({1, 3})},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto folder = inst.scratch("case " + std::to_string(++n));
    write_file(folder / "photo.jpg", "photo " + std::to_string(n));
    c.make(folder);
    auto answer = dispatch("import_folder",
                           Json{{"instancePath", inst.folder().string()},
                                {"folder", handed_over_files().remember({folder.string()}, HandOver::Drop).front()}},
                           context);
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    const auto snapshot = Json::parse(*answer);
    std::vector<std::string> sentences;
    for (const auto& ending : c.endings) sentences.push_back(folder.string() + ending);
    EXPECT_EQ(snapshot["stage_errors"], Json(sentences)) << c.label;
    EXPECT_EQ(snapshot["skipped_by_rule"], c.by_rule) << c.label;
    EXPECT_EQ(snapshot["imported_files"], 1) << c.label;
  }
}

TEST_F(FolderImport, InspectListsEveryRefusalAndCountsTheFolders) {
  const auto photo = put("a.jpg", "aaaa");
  put("sub/b.jpg", "bb");
  put(".hidden", "h");
  fs::create_symlink(photo, album / "link.jpg");
  const auto empty = inst.scratch("empty.jpg");
  write_file(empty, "");
  const auto other = inst.scratch("Other album");
  fs::create_directories(other);
  const auto link = inst.scratch("link to album");
  fs::create_symlink(album, link);
  // Tokens come back in the order of the paths, so index 1 is the album and index 4 the other
  // folder in the expected answer below.
  const auto tokens = handed_over_files().remember(
      {photo.string(), album.string(), empty.string(), link.string(), other.string()}, HandOver::Drop);
  std::vector<std::string> sent = tokens;
  // A plain path among tokens gets its own refusal and does not make the whole command fail.
  sent.push_back("/etc/passwd");
  AppContext context;
  auto answer = dispatch("inspect_handed_over", Json{{"paths", sent}}, context);
  ASSERT_TRUE(answer) << answer.error();
  const auto found = Json::parse(*answer);
  // Refusals follow the order sent. A folder appears here as "not a file" and again among the
  // folders, while the good photo appears in neither list.
  EXPECT_EQ(found["refusals"], Json({album.string() + " is not a file.", empty.string() + " is empty.",
                                     link.string() + " is a symbolic link and was skipped.",
                                     other.string() + " is not a file.",
                                     "/etc/passwd was not handed over by the desktop; drop it or open it with Veskari."}));
  // The album has 4 + 2 = 6 bytes in two files, plus one hidden entry and one link. An empty
  // folder is still listed, with zeros, but the link to the album is not followed into an entry of
  // its own.
  EXPECT_EQ(found["folders"], Json::parse(R"([
    {"token": ")" + tokens[1] + R"(", "path": ")" + album.string() + R"(", "files": 2, "bytes": 6, "hidden": 1,
     "links": 1, "other": 0, "unreadable": 0},
    {"token": ")" + tokens[4] + R"(", "path": ")" + other.string() + R"(", "files": 0, "bytes": 0, "hidden": 0,
     "links": 0, "other": 0, "unreadable": 0}])"));
  // Inspecting only looks: not even the acceptable photo may have been copied.
  EXPECT_TRUE(sink_names().empty());
}

TEST(ImportStartFolder, PicturesWhenItExistsElseHome) {
  // GLib reads the user folders once per process: this test only sees what the machine has.
  const fs::path start = import_start_folder();
  // Either possible answer has to be an existing folder, so the check holds with or without a
  // pictures folder.
  EXPECT_TRUE(fs::is_directory(start)) << start;
}

}  // namespace
}  // namespace veskari
