// stage_sink_files with real files in real folders; "ensure" and "status" come from the
// scripted fixture run by the real interpreter, so only the staging itself is under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "commands/handed_over_files.hpp"
#include "core/fd.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"
#include "server_app/contract.hpp"
#include "sink/staging.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Hands `paths` over as a drop on the window does, and answers their tokens.
std::vector<std::string> drop(const std::vector<std::string>& paths) {
  return handed_over_files().remember(paths, HandOver::Drop);
}

std::string not_handed_over(const std::string& shown) {
  return shown + " was not handed over by the desktop; drop it or open it with Veskari.";
}

std::string changed_after_drop(const std::string& shown) { return shown + " changed after it was dropped; drop it again."; }

// One item as staging gets it from a drop made now.
StagingItem handed(const fs::path& path) {
  return StagingItem{path.string(), path.string(), file_identity(path.string()), changed_after_drop(path.string())};
}

TEST(NumberedName, StemAndExtension) {
  const struct {
    std::string name;
    int number;
    std::string expected;
  } cases[] = {
      {"photo.jpg", 3, "photo-3.jpg"},
      {"archive.tar.gz", 2, "archive.tar-2.gz"},
      {"README", 2, "README-2"},
      {".profile", 2, ".profile-2"},
      {".config.json", 2, ".config-2.json"},
      {"trailing.", 2, "trailing-2."},
      {"\xff\xfe.jpg", 2, "import-2.jpg"},
      {"\xff\xfe", 4, "import-4"},
      {"photo.\xff", 2, "photo-2"},
      {"\xff.\xfe", 2, "import-2"},
      {"été.jpg", 9999, "été-9999.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.number), c.expected) << c.name;
}

class Staging : public ::testing::Test {
 protected:
  SinkInstallation inst;
  fs::path sink = inst / "local/sink";

  void SetUp() override { inst.use_scripted(inst.plan_with_status(Json{{"from", "status"}, {"staged_files", 1}})); }

  fs::path dropped(const fs::path& name, std::string_view content = "bytes", fs::perms perms = fs::perms(0644)) {
    auto path = inst.scratch(name);
    write_file(path, content, perms);
    return path;
  }
  // Stages `paths` as the page does after they were dropped: by their tokens.
  std::expected<Json, std::string> stage(const std::vector<std::string>& paths) { return send(drop(paths)); }
  // The same copying files whose content is already in the Sink too, for the tests that drop
  // one file again and again to see how copies are named.
  std::expected<Json, std::string> stage_anyway(const std::vector<std::string>& paths) {
    return send(drop(paths), "stage_sink_files_anyway");
  }
  // Sends exactly `sent` as the paths.
  std::expected<Json, std::string> send(const std::vector<std::string>& sent,
                                        std::string_view command = "stage_sink_files") {
    auto answer = inst.call(command, Json{{"paths", sent}});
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

TEST_F(Staging, StoresUnderTheFirstFreeName) {
  const struct {
    std::vector<std::string> in_sink;  // names already there
    std::string dropped;
    std::string stored;
  } cases[] = {
      {{}, "photo.jpg", "photo.jpg"},
      {{"photo.jpg", "photo-2.jpg"}, "photo.jpg", "photo-3.jpg"},
      {{"photo.jpg", "photo-3.jpg"}, "photo.jpg", "photo-2.jpg"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar-2.gz"},
      {{"README"}, "README", "README-2"},
      {{".profile"}, ".profile", ".profile-2"},
      {{"\xff\xfe.jpg"}, "\xff\xfe.jpg", "import-2.jpg"},
      {{}, "caf\xe9.jpg", "caf\xef\xbf\xbd.jpg"},  // stored as is, listed with U+FFFD
  };
  for (const auto& c : cases) {
    SinkInstallation fresh;
    fresh.use_scripted(fresh.plan_with_status(Json::object()));
    for (const auto& name : c.in_sink) write_file(fresh / "local/sink" / name, "older");
    const auto item = fresh.scratch(c.dropped);
    write_file(item, "new bytes");
    // A token carries names that the page's JSON could not.
    auto sent = fresh.call("stage_sink_files", Json{{"paths", drop({item.string()})}});
    ASSERT_TRUE(sent) << c.dropped << ": " << sent.error();
    const auto answer = Json::parse(*sent);
    EXPECT_EQ(answer["staged_files"], Json({lossy_utf8(c.stored)})) << c.dropped;
    EXPECT_EQ(answer["stage_errors"], Json::array()) << c.dropped;
    for (const auto& name : c.in_sink) EXPECT_EQ(read_file(fresh / "local/sink" / name), "older") << name;
  }
}

TEST_F(Staging, CopiesContentAndPermissionBitsAndLeavesTheOriginal) {
  const auto photo = dropped("photo.jpg", std::string(3 << 20, 'p'), fs::perms(0640));
  const auto tool = dropped("tool.sh", "#!/bin/sh\n", fs::perms(0755));
  const auto twin = dropped("other/photo.jpg", "second", fs::perms(0600));
  auto answer = stage({photo.string(), tool.string(), twin.string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json({"photo.jpg", "tool.sh", "photo-2.jpg"}));
  EXPECT_EQ(read_file(sink / "photo.jpg"), std::string(3 << 20, 'p'));
  EXPECT_EQ(read_file(sink / "photo-2.jpg"), "second");
  EXPECT_EQ(fs::status(sink / "photo.jpg").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(sink / "tool.sh").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(sink / "photo-2.jpg").permissions(), fs::perms(0600));
  EXPECT_EQ(read_file(photo), std::string(3 << 20, 'p')) << "the dropped file stays where it was";
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"photo-2.jpg", "photo.jpg", "tool.sh"}))
      << "nothing else is left in the Sink";
}

// Copies of a large drop are made side by side but named in the order of the drop: files of
// one name are numbered in that order, each number holding its own file, with refusals
// between them listed in place.
TEST_F(Staging, ALargeDropIsNamedInItsOwnOrder) {
  std::vector<std::string> paths;
  std::vector<std::string> expected_names;
  std::vector<std::string> expected_errors;
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "day-" + std::to_string(i);
    if (i % 50 == 7) {
      paths.push_back(dropped(folder + "/IMG_0001.jpg", "").string());
      expected_errors.push_back(paths.back() + " is empty.");
      continue;
    }
    // Sizes that differ a lot, so copies finish out of order.
    paths.push_back(dropped(folder + "/IMG_0001.jpg", std::string(i % 3 == 0 ? 256 << 10 : 10, static_cast<char>('a' + i % 26)) +
                                                          std::to_string(i)).string());
    expected_names.push_back(expected_names.empty() ? "IMG_0001.jpg"
                                                    : "IMG_0001-" + std::to_string(expected_names.size() + 1) + ".jpg");
  }
  auto answer = stage(paths);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json(expected_names));
  EXPECT_EQ((*answer)["stage_errors"], Json(expected_errors));
  std::size_t stored = 0;
  for (int i = 0; i < 300; ++i) {
    if (i % 50 == 7) continue;
    EXPECT_EQ(read_file(sink / expected_names[stored++]), read_file(paths[static_cast<std::size_t>(i)])) << i;
  }
  EXPECT_EQ(sink_names().size(), expected_names.size()) << "no temporary is left behind";
}

TEST_F(Staging, AnswerIsTheStatusSnapshotWithBothListsInByteOrder) {
  const auto photo = dropped("photo.jpg");
  auto answer = inst.call("stage_sink_files", Json{{"paths", drop({photo.string(), (inst / "scripts").string()})}});
  ASSERT_TRUE(answer) << answer.error();
  // "status" printed {"staged_files":1,"from":"status"}: its own key is replaced.
  EXPECT_EQ(*answer, R"({"already_in_archive":[],"already_in_archive_indexes":[],"from":"status","stage_errors":[")" +
                         (inst / "scripts").string() + R"( is not a file."],"staged_files":["photo.jpg"]})");
}

// Read fails for root too on a write-only sysfs attribute (kernfs refuses the read open
// whatever the caller's capabilities), so this works for the root that runs CI. Without such
// an attribute a non-root run uses a mode-000 file instead.
std::optional<fs::path> unreadable_file(const SinkInstallation& inst) {
  for (const char* candidate : {"/sys/bus/cpu/uevent", "/sys/bus/platform/uevent", "/sys/kernel/uevent_seqnum"}) {
    struct stat info;
    UniqueFd probe(::open(candidate, O_RDONLY | O_CLOEXEC));
    if (::lstat(candidate, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 && !probe && errno == EACCES)
      return fs::path(candidate);
  }
  if (::geteuid() == 0) return std::nullopt;
  auto path = inst.scratch("locked.jpg");
  write_file(path, "secret", fs::perms::none);
  fs::permissions(path, fs::perms::none);
  return path;
}

TEST_F(Staging, RefusedItemsAreListedAndTheRestIsStaged) {
  const auto photo = dropped("photo.jpg");
  const auto empty = dropped("empty.jpg", "");
  const auto folder = inst.scratch("album");
  fs::create_directories(folder);
  const auto link = inst.scratch("link.jpg");
  fs::create_symlink(photo, link);
  const auto missing = inst.scratch("gone.jpg");
  const std::string with_nul = photo.string() + std::string(1, '\0') + "x";
  const struct {
    std::string item;
    std::string message;
  } refused[] = {
      {folder.string(), folder.string() + " is not a file."},
      {"/dev/null", "/dev/null is not a file."},
      {empty.string(), empty.string() + " is empty."},
      {link.string(), link.string() + " is a symbolic link and was skipped."},
      {missing.string(), "Could not read " + missing.string() + ": " + os_error_text(ENOENT)},
      {(photo / "inside").string(), "Could not read " + (photo / "inside").string() + ": " + os_error_text(ENOTDIR)},
      {with_nul, "Could not read " + with_nul + ": " + os_error_text(EINVAL)},
  };
  for (const auto& c : refused) {
    auto answer = stage_anyway({photo.string(), c.item});
    ASSERT_TRUE(answer) << c.item << ": " << answer.error();
    EXPECT_EQ((*answer)["stage_errors"], Json({c.message}));
    EXPECT_EQ((*answer)["staged_files"].size(), 1u);

    auto alone = stage({c.item});
    ASSERT_FALSE(alone) << c.item;
    EXPECT_EQ(alone.error(), c.message) << "nothing staged: the item's own message";
  }
  EXPECT_EQ(read_file(sink / "photo.jpg"), "bytes");
  EXPECT_FALSE(fs::exists(sink / "link.jpg")) << "a link is never followed";
}

// The same file handed over again within one call is one item: a page that sends a token
// twice, a file dropped twice, or two links to one file make one copy, not one per mention.
// Files that only share a name are still different files.
TEST_F(Staging, AFileHandedOverAgainInOneCallIsStagedOnce) {
  const auto photo = dropped("photo.jpg", "the photo");
  const auto other = dropped("other.jpg", "another photo");
  const auto namesake = dropped("2020/photo.jpg", "a namesake");
  const auto empty = dropped("empty.jpg", "");
  const auto hard_link = inst.scratch("photo-link.jpg");
  fs::create_hard_link(photo, hard_link);
  const auto token = [&](const fs::path& path) { return drop({path.string()}).front(); };
  const std::string photo_token = token(photo);
  const struct {
    std::string what;
    std::vector<std::string> sent;
    Json staged;
    Json errors;
  } cases[] = {
      {"one token sent 2,000 times", std::vector<std::string>(2000, photo_token), Json({"photo.jpg"}), Json::array()},
      {"the file dropped twice", {token(photo), token(photo)}, Json({"photo.jpg"}), Json::array()},
      {"the same file by another name", {token(hard_link), token(photo)}, Json({"photo-link.jpg"}), Json::array()},
      {"a refused file repeated is refused once", {token(empty), photo_token, token(empty)}, Json({"photo.jpg"}),
       Json({empty.string() + " is empty."})},
      {"repeats among others keep the first one's place",
       {token(other), photo_token, token(other), photo_token, token(namesake)},
       Json({"other.jpg", "photo.jpg", "photo-2.jpg"}), Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (fs::exists(sink))
      for (const auto& name : sink_names()) fs::remove(sink / name);
    auto answer = send(c.sent);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["staged_files"], c.staged);
    EXPECT_EQ((*answer)["stage_errors"], c.errors);
    std::vector<std::string> expected;
    for (const auto& name : c.staged) expected.push_back(name.get<std::string>());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sink_names(), expected) << "one copy per file";
  }
  EXPECT_EQ(read_file(sink / "photo-2.jpg"), "a namesake") << "the last case's namesake is a file of its own";
}

// Names that are not UTF-8 reach the page as text with U+FFFD; the drop's tokens are what
// lead back to the bytes on disk, and nothing but a dropped path can come out of one.
TEST_F(Staging, DropTokensLeadToTheExactBytesAndNothingElse) {
  const std::string latin1 = "latin1-\xe9t\xe9.jpg";  // "latin1-été.jpg" as Latin-1
  const std::string shown_name = "latin1-\xef\xbf\xbdt\xef\xbf\xbd.jpg";
  const auto photo = dropped(latin1, "old photo");
  const auto album = inst.scratch("alb\xfcm");
  fs::create_directories(album);
  const auto shown = [](const fs::path& path) { return path.parent_path().string() + "/" + lossy_utf8(path.filename().string()); };
  const auto tokens = drop({photo.string(), photo.string(), album.string()});
  const std::string stranger = "veskari-drop:" + std::string(32, '0');
  const struct {
    std::string label;
    std::vector<std::string> sent;
    Json staged;
    Json errors;
  } cases[] = {
      {"token of a Latin-1 name", {tokens[0]}, Json({shown_name}), Json::array()},
      {"the same name again is numbered", {tokens[1]}, Json({"import-2.jpg"}), Json::array()},
      {"refusals name the readable form", {tokens[0], tokens[2]}, Json({"import-3.jpg"}),
       Json({shown(album) + " is not a file."})},
      {"the readable form itself is no way in", {tokens[0], shown(photo)}, Json({"import-4.jpg"}),
       Json({not_handed_over(shown(photo))})},
      {"a token never handed out is a plain path", {tokens[0], stranger}, Json({"import-5.jpg"}),
       Json({not_handed_over(stranger)})},
  };
  for (const auto& c : cases) {
    auto answer = send(c.sent, "stage_sink_files_anyway");
    ASSERT_TRUE(answer) << c.label << ": " << answer.error();
    EXPECT_EQ((*answer)["staged_files"], c.staged) << c.label;
    EXPECT_EQ((*answer)["stage_errors"], c.errors) << c.label;
  }
  EXPECT_EQ(read_file(sink / latin1), "old photo") << "stored under the exact bytes of its name";
  EXPECT_EQ(read_file(sink / "import-2.jpg"), "old photo");
}

// A copy cut short where the Sink has no unnamed files leaves a hidden temporary behind;
// staging sweeps those of earlier runs, and nothing else.
TEST_F(Staging, LeftoversOfEarlierRunsAreRemovedAndNothingElse) {
  const std::string prefix = contract::sink_incoming_prefix;
  fs::create_directories(sink);
  // Written `offset` from the start of this process (negative: before it).
  const auto written_at = [](const fs::path& path, std::chrono::seconds offset) {
    const auto when = staging::process_start() + offset;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    const timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  enum class Kind { File, Folder, Link };
  using std::chrono::seconds;
  const struct {
    std::string name;
    Kind kind;
    seconds offset;
    bool removed;
  } cases[] = {
      {prefix + "0123456789abcdef", Kind::File, seconds(-3600), true},
      {prefix + "just-before", Kind::File, seconds(-1), true},
      {prefix + "in-progress", Kind::File, seconds(1), false},
      {prefix + "folder", Kind::Folder, seconds(-3600), false},
      {prefix + "link", Kind::Link, seconds(-3600), false},
      {".other-incoming-0123", Kind::File, seconds(-3600), false},
      {"photo.jpg", Kind::File, seconds(-3600), false},
  };
  for (const auto& c : cases) {
    const auto path = sink / c.name;
    if (c.kind == Kind::File) write_file(path, "partial");
    if (c.kind == Kind::Folder) fs::create_directories(path);
    if (c.kind == Kind::Link) fs::create_symlink(sink / "photo.jpg", path);
    written_at(path, c.offset);
  }
  auto answer = stage({dropped("new.jpg").string()});
  ASSERT_TRUE(answer) << answer.error();
  for (const auto& c : cases) EXPECT_EQ(!fs::exists(fs::symlink_status(sink / c.name)), c.removed) << c.name;
}

// The page names files only by the tokens the desktop gave it: any other path, however
// readable, is refused, and with nothing handed over the installation is not even asked.
TEST_F(Staging, PlainPathsAreRefusedWhateverTheyName) {
  const auto key = dropped(".ssh/id_rsa", "PRIVATE KEY", fs::perms(0600));
  const auto photo = dropped("photo.jpg");
  auto mixed = send({key.string(), drop({photo.string()})[0], "~/.ssh/id_rsa"});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)["staged_files"], Json({"photo.jpg"}));
  EXPECT_EQ((*mixed)["stage_errors"], Json({not_handed_over(key.string()), not_handed_over("~/.ssh/id_rsa")}));

  inst.use_scripted(Json{{"ensure", {{"stderr", "ensure must not run\n"}, {"exit", 1}}}});
  auto alone = send({key.string(), "/etc/passwd"});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), not_handed_over(key.string()));
  EXPECT_EQ(sink_names(), std::vector<std::string>{"photo.jpg"});
}

// Between the hand-over and the staging, another file can come to stand where the handed-over
// one was: through the file itself, or through a folder above it, which O_NOFOLLOW does not
// guard. Only the file that was handed over is staged; its content may change.
TEST_F(Staging, OnlyTheFileThatWasHandedOverIsStaged) {
  const auto elsewhere = inst.scratch("private");
  write_file(elsewhere / "photo.jpg", "someone else's file");
  const struct {
    const char* what;
    std::function<void(const fs::path& item)> after_hand_over;
    std::string content;  // what is staged; empty: refused as changed
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, "bytes"},
      {"rewritten in place", [](const fs::path& item) { write_file(item, "new bytes"); }, "new bytes"},
      {"its folder renamed away and replaced by a link to another folder",
       [&](const fs::path& item) {
         fs::rename(item.parent_path(), item.parent_path().string() + "-away");
         fs::create_symlink(elsewhere, item.parent_path());
       },
       ""},
      {"another file renamed over it",
       [&](const fs::path& item) {
         write_file(item.parent_path() / "other.jpg", "other bytes");
         fs::rename(item.parent_path() / "other.jpg", item);
       },
       ""},
      {"a copy of someone else's file put in its place",
       [&](const fs::path& item) {
         fs::rename(item, item.string() + ".kept");  // kept, so its inode is not reused
         fs::copy_file(elsewhere / "photo.jpg", item);
       },
       ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    const auto item = dropped("round-" + std::to_string(++round) + "/photo.jpg");
    const auto tokens = drop({item.string()});
    c.after_hand_over(item);
    auto answer = send(tokens);
    if (c.content.empty()) {
      ASSERT_FALSE(answer) << c.what;
      EXPECT_EQ(answer.error(), changed_after_drop(item.string())) << c.what;
    } else {
      ASSERT_TRUE(answer) << c.what << ": " << answer.error();
      EXPECT_EQ(read_file(sink / (*answer)["staged_files"][0].get<std::string>()), c.content) << c.what;
    }
    for (const auto& name : sink_names()) EXPECT_NE(read_file(sink / name), "someone else's file") << c.what;
  }
  // Nothing was there when it was handed over: whatever turns up later is not it.
  const auto later = inst.scratch("later.jpg");
  const auto tokens = drop({later.string()});
  write_file(later, "turned up later");
  auto answer = send(tokens);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), changed_after_drop(later.string()));
}

// The temporaries' prefix belongs to copies in the making, which the import leaves alone and a
// later start removes; a user's file named with it is stored without it.
TEST_F(Staging, NamesUnderTheTemporariesPrefixAreStoredWithoutIt) {
  const std::string prefix = contract::sink_incoming_prefix;
  fs::create_directories(sink);
  write_file(sink / "taken.jpg", "older");
  const struct {
    std::string name;
    std::string stored;
  } cases[] = {
      {prefix + "holiday.jpg", "holiday.jpg"},
      {prefix + "holiday.jpg", "holiday-2.jpg"},
      {prefix + "taken.jpg", "taken-2.jpg"},
      {prefix + prefix + "twice.jpg", "twice.jpg"},
      {prefix, "import"},
      {prefix + ".hidden", ".hidden"},
  };
  for (const auto& c : cases) {
    const auto item = dropped(fs::path("from-" + c.stored) / c.name, "user's " + c.stored);
    auto answer = stage({item.string()});
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_EQ((*answer)["staged_files"], Json({c.stored})) << c.name;
    EXPECT_EQ(read_file(sink / c.stored), "user's " + c.stored) << c.name;
  }
  for (const auto& name : sink_names()) EXPECT_FALSE(name.starts_with(prefix)) << name;
  // The next start's sweep finds nothing of the user's to remove.
  const auto before = sink_names();
  UniqueFd sink_fd(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  staging::remove_leftovers(sink_fd.get(), std::chrono::system_clock::now() + std::chrono::hours(1));
  EXPECT_EQ(sink_names(), before);
}

TEST_F(Staging, NothingStagedReportsOnlyTheFirstMessage) {
  const auto empty = dropped("empty.txt", "");
  const auto link = inst.scratch("link.txt");
  fs::create_symlink(dropped("real.txt"), link);
  auto answer = stage({empty.string(), link.string()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), empty.string() + " is empty.");
}

TEST_F(Staging, UnreadableFileIsNotAdded) {
  auto locked = unreadable_file(inst);
  if (!locked) GTEST_SKIP() << "no file here that root cannot read";
  const auto photo = dropped("photo.jpg");
  const std::string message = "Could not add " + locked->string() + ": " + os_error_text(EACCES);
  auto answer = stage({locked->string(), photo.string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["stage_errors"], Json({message}));
  EXPECT_EQ((*answer)["staged_files"], Json({"photo.jpg"}));
  auto alone = stage({locked->string()});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), message);
  EXPECT_EQ(sink_names(), std::vector<std::string>{"photo.jpg"});
}

TEST_F(Staging, EmptyPathsAreRefusedBeforeAnythingElse) {
  AppContext context;
  auto answer = dispatch("stage_sink_files", Json{{"instancePath", "/no/such/folder"}, {"paths", Json::array()}}, context);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Drop at least one file into Veskari Desktop.");
}

TEST_F(Staging, WholeCommandFailures) {
  const auto photo = dropped("photo.jpg");
  const struct {
    const char* what;
    Json plan;
    std::string expected;
    std::string or_else = {};  // some failures may be told either way
  } cases[] = {
      {"sink_path missing", Json{{"ensure", {{"stdout", R"({"path": "/tmp"})"}}}}, "The Sink path is unavailable."},
      {"sink_path a number", Json{{"ensure", {{"stdout", R"({"sink_path": 5})"}}}}, "The Sink path is unavailable."},
      {"ensure failing", Json{{"ensure", {{"stderr", "No Sink today.\n"}, {"exit", 1}}}}, "No Sink today."},
      {"Sink under a file",
       Json{{"ensure", {{"stdout", Json{{"sink_path", (inst / "bin/veskari/sink").string()}}.dump()}}}},
       // mkdir over a file: EEXIST from mkdir(2) itself, ENOTDIR from a walk that looks first.
       "Could not prepare the Sink: " + os_error_text(ENOTDIR), "Could not prepare the Sink: " + os_error_text(EEXIST)},
  };
  for (const auto& c : cases) {
    inst.use_scripted(c.plan);
    auto answer = stage({photo.string()});
    ASSERT_FALSE(answer) << c.what;
    EXPECT_TRUE(answer.error() == c.expected || answer.error() == c.or_else) << c.what << ": " << answer.error();
  }
}

TEST_F(Staging, CopiesStayWhenStatusFailsAfterThem) {
  const auto photo = dropped("photo.jpg");
  const struct {
    Json status;
    std::string expected;
  } cases[] = {
      {{{"stderr", "Status is broken.\n"}, {"exit", 1}}, "Status is broken."},
      {{{"stdout", "[1, 2]"}}, "The Sink returned an invalid status update."},
      {{{"stdout", "\"text\""}}, "The Sink returned an invalid status update."},
  };
  for (const auto& c : cases) {
    Json plan = inst.plan_with_status(Json::object());
    plan["status"] = c.status;
    inst.use_scripted(plan);
    auto answer = stage_anyway({photo.string()});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.expected);
  }
  EXPECT_EQ(sink_names(), (std::vector<std::string>{"photo-2.jpg", "photo-3.jpg", "photo.jpg"}));
}

TEST_F(Staging, NoFreeNameStopsTheCallButKeepsEarlierCopies) {
  fs::create_directories(sink);
  write_file(sink / "photo.jpg", "x");
  for (int n = 2; n <= 9999; ++n) UniqueFd(::open((sink / ("photo-" + std::to_string(n) + ".jpg")).c_str(),
                                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  const auto first = dropped("first.txt");
  auto answer = stage_anyway({first.string(), dropped("photo.jpg").string(), dropped("after.txt").string()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Veskari could not choose a free name in the Sink.");
  EXPECT_EQ(read_file(sink / "first.txt"), "bytes");
  EXPECT_FALSE(fs::exists(sink / "after.txt"));
  EXPECT_FALSE(fs::exists(sink / "photo-10000.jpg"));
}

// Numbers go up to 9999: with every name below it taken, photo-9999.jpg is the last free one.
TEST_F(Staging, TheLastNumberedNameIsStillFree) {
  fs::create_directories(sink);
  write_file(sink / "photo.jpg", "x");
  for (int n = 2; n <= 9998; ++n) UniqueFd(::open((sink / ("photo-" + std::to_string(n) + ".jpg")).c_str(),
                                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  auto answer = stage({dropped("photo.jpg", "the last one").string()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["staged_files"], Json({"photo-9999.jpg"}));
  EXPECT_EQ(read_file(sink / "photo-9999.jpg"), "the last one");
}

// copy_to_free_name for both ways of keeping a copy out of sight until it is complete (the
// named one is what file systems without O_TMPFILE get).
class CopyToFreeName : public ::testing::TestWithParam<staging::Temporary> {
 protected:
  TempDir dir;
  fs::path sink = dir / "sink";
  UniqueFd sink_fd;

  void SetUp() override {
    fs::create_directories(sink);
    sink_fd.reset(::open(sink.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(sink_fd);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(sink)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// A dangling link looks free to the free-name check yet occupies the name: exactly what a
// file that turns up between the check and the copy looks like. It must stay untouched.
TEST_P(CopyToFreeName, NameTakenAfterTheCheckMovesOnWithoutReplacing) {
  write_file(dir / "photo.jpg", "new");
  fs::create_symlink(dir / "nowhere", sink / "photo.jpg");
  auto stored = staging::copy_to_free_name(sink_fd.get(), handed(dir / "photo.jpg"), GetParam());
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(*stored, "photo-2.jpg");
  EXPECT_TRUE(fs::is_symlink(sink / "photo.jpg"));
  EXPECT_EQ(fs::read_symlink(sink / "photo.jpg"), dir / "nowhere");
  EXPECT_EQ(read_file(sink / "photo-2.jpg"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"photo-2.jpg", "photo.jpg"})) << "no temporary file left";
}

// The checks before the copy refuse a link, but the item can be swapped for one after them:
// the copy itself must not follow it to, say, a private key.
TEST_P(CopyToFreeName, LinkInTheItemsPlaceIsNotFollowed) {
  write_file(dir / "id_ed25519", "PRIVATE KEY", fs::perms(0600));
  fs::create_symlink(dir / "id_ed25519", dir / "photo.jpg");
  const std::string item = (dir / "photo.jpg").string();
  auto stored = staging::copy_to_free_name(sink_fd.get(), handed(item), GetParam());
  ASSERT_FALSE(stored) << "copied as " << *stored;
  EXPECT_EQ(stored.error().kind, staging::Refused::Kind::Item);
  EXPECT_EQ(stored.error().message, item + " is a symbolic link and was skipped.");
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// A real write failure half-way: a file-size limit below the file's size makes the copy
// fail with EFBIG (SIGXFSZ ignored meanwhile). Nothing may be left behind in the Sink.
TEST_P(CopyToFreeName, FailedCopyLeavesNothingBehind) {
  write_file(dir / "big.bin", std::string(1 << 20, 'b'));
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit low = old;
  low.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  auto stored = staging::copy_to_free_name(sink_fd.get(), handed(dir / "big.bin"), GetParam());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Could not add " + (dir / "big.bin").string() + ": " + os_error_text(EFBIG));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

// A file from another disk or a USB stick: copy_file_range does not cross file systems
// (EXDEV), and the copy goes on by reading. The other file system is a tmpfs that a child
// mounts in a mount namespace of its own, so nothing outside the child sees it; failing that,
// /dev/shm when it is another file system than the Sink's.
class OtherFileSystem {
 public:
  // Runs `copy` in a child with `folder` (made here) on a tmpfs of its own. Answers the child's
  // message and its exit status, or nothing when the child could not mount (its reason in
  // `why_not`).
  static std::optional<std::pair<int, std::string>> run_in_child(const fs::path& folder,
                                                                 std::function<std::pair<int, std::string>()> copy,
                                                                 std::string& why_not) {
    fs::create_directories(folder);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::pair{-1, os_error_text(errno)};
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    const pid_t child = ::fork();
    if (child == 0) {
      auto finish = [&](int status, const std::string& text) {
        (void)!::write(write_end.get(), text.data(), text.size());
        ::_exit(status);
      };
      if (::unshare(CLONE_NEWNS) != 0) finish(77, "unshare(CLONE_NEWNS): " + os_error_text(errno));
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        finish(77, "making the mounts private: " + os_error_text(errno));
      if (::mount("veskari-test", folder.c_str(), "tmpfs", 0, "size=64m") != 0)
        finish(77, "mounting a tmpfs: " + os_error_text(errno));
      auto [status, text] = copy();
      finish(status, text);
    }
    write_end.reset();
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (code == 77) {
      why_not = text;
      return std::nullopt;
    }
    return std::pair{code, text};
  }
};

dev_t device_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_dev;
}

TEST_P(CopyToFreeName, FileFromAnotherFileSystemIsCopiedByReading) {
  const std::string content(3 << 20, 'u');
  const auto copy_from = [&](const fs::path& folder) -> std::pair<int, std::string> {
    const auto item = folder / "from-usb.jpg";
    write_file(item, content);
    if (device_of(folder) == device_of(sink)) return {77, "the folder is on the Sink's own file system"};
    auto stored = staging::copy_to_free_name(sink_fd.get(), handed(item), GetParam());
    return stored ? std::pair{0, *stored} : std::pair{1, stored.error().message};
  };
  std::string why_not;
  auto outcome = OtherFileSystem::run_in_child(dir / "usb-stick", [&] { return copy_from(dir / "usb-stick"); }, why_not);
  std::string shm = "/dev/shm/veskari-test-XXXXXX";
  if (!outcome && device_of("/dev/shm") != device_of(sink) && ::mkdtemp(shm.data())) {
    outcome = copy_from(shm);
    fs::remove_all(shm);
  }
  if (!outcome) GTEST_SKIP() << "no second file system here: " << why_not << "; /dev/shm is missing or on the Sink's";
  ASSERT_EQ(outcome->first, 0) << outcome->second;
  EXPECT_EQ(outcome->second, "from-usb.jpg");
  EXPECT_EQ(read_file(sink / "from-usb.jpg"), content);
  EXPECT_EQ(names(), std::vector<std::string>{"from-usb.jpg"});
}

// A source that gets shorter while it is copied (a program rewriting it, say) would leave a
// copy cut short. To make it shrink at a known point, a fanotify listener (a permission
// event, FAN_ACCESS_PERM, which needs CAP_SYS_ADMIN) holds the copy's first read of the file
// until it has truncated the file to half the size the copy saw when it opened it.
TEST_P(CopyToFreeName, SourceThatShrinksWhileCopiedIsRefused) {
  const auto item = dir / "growing-smaller.mov";
  const off_t size = off_t{8} << 20;
  write_file(item, std::string(static_cast<std::size_t>(size), 'm'));
  UniqueFd notify(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE));
  if (!notify) GTEST_SKIP() << "fanotify permission events are not available here: " << os_error_text(errno);
  if (::fanotify_mark(notify.get(), FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, item.c_str()) != 0)
    GTEST_SKIP() << "fanotify cannot watch reads of the file here: " << os_error_text(errno);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd stop_read(ends[0]), stop_write(ends[1]);
  std::atomic<int> cuts = 0;
  std::thread listener([&] {
    for (;;) {
      pollfd watched[2] = {{notify.get(), POLLIN, 0}, {stop_read.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) continue;
      if (watched[1].revents != 0) return;
      alignas(fanotify_event_metadata) char buffer[4096];
      const ssize_t length = ::read(notify.get(), buffer, sizeof buffer);
      if (length <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        if (cuts++ == 0) (void)::truncate(item.c_str(), size / 2);
        const fanotify_response allow{event->fd, FAN_ALLOW};
        (void)!::write(notify.get(), &allow, sizeof allow);
        ::close(event->fd);
      }
    }
  });
  auto stored = staging::copy_to_free_name(sink_fd.get(), handed(item), GetParam());
  (void)!::write(stop_write.get(), "x", 1);
  listener.join();
  ASSERT_GE(cuts.load(), 1) << "the copy never read the file";
  ASSERT_EQ(fs::file_size(item), static_cast<std::uintmax_t>(size / 2)) << "the file was not cut";
  ASSERT_FALSE(stored) << "a copy cut short was stored as " << *stored;
  EXPECT_EQ(stored.error().message, changed_after_drop(item.string()));
  EXPECT_EQ(names(), std::vector<std::string>{}) << "nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(BothTemporaries, CopyToFreeName,
                         ::testing::Values(staging::Temporary::Unnamed, staging::Temporary::Named),
                         [](const ::testing::TestParamInfo<staging::Temporary>& param) {
                           return param.param == staging::Temporary::Unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace veskari
