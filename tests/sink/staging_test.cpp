// stage_sink_files with real files in real folders; "ensure" and "status" come from the
// scripted fixture run by the real interpreter, so only the staging itself is under test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "commands/dropped_paths.hpp"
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
  std::expected<Json, std::string> stage(const std::vector<std::string>& paths) {
    auto answer = inst.call("stage_sink_files", Json{{"paths", paths}});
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
    // Called directly: the page's JSON can not carry names that are not UTF-8.
    auto answer = stage_sink_files(fresh.folder().string(), {item.string()});
    ASSERT_TRUE(answer) << c.dropped << ": " << answer.error();
    EXPECT_EQ((*answer)["staged_files"], OrderedJson({c.stored})) << c.dropped;
    EXPECT_EQ((*answer)["stage_errors"], OrderedJson::array()) << c.dropped;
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

TEST_F(Staging, AnswerIsTheStatusSnapshotWithBothListsInByteOrder) {
  const auto photo = dropped("photo.jpg");
  auto answer = inst.call("stage_sink_files", Json{{"paths", {photo.string(), (inst / "scripts").string()}}});
  ASSERT_TRUE(answer) << answer.error();
  // "status" printed {"staged_files":1,"from":"status"}: its own key is replaced.
  EXPECT_EQ(*answer, R"({"from":"status","stage_errors":[")" + (inst / "scripts").string() +
                         R"( is not a file."],"staged_files":["photo.jpg"]})");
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
    auto answer = stage({photo.string(), c.item});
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

// Names that are not UTF-8 reach the page as text with U+FFFD; the drop's tokens are what
// lead back to the bytes on disk, and nothing but a dropped path can come out of one.
TEST_F(Staging, DropTokensLeadToTheExactBytesAndNothingElse) {
  const std::string latin1 = "latin1-\xe9t\xe9.jpg";  // "latin1-été.jpg" as Latin-1
  const std::string shown_name = "latin1-\xef\xbf\xbdt\xef\xbf\xbd.jpg";
  const auto photo = dropped(latin1, "old photo");
  const auto album = inst.scratch("alb\xfcm");
  fs::create_directories(album);
  const auto shown = [](const fs::path& path) { return path.parent_path().string() + "/" + lossy_utf8(path.filename().string()); };
  const auto tokens = dropped_paths().remember({photo.string(), photo.string(), album.string()});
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
       Json({"Could not read " + shown(photo) + ": " + os_error_text(ENOENT)})},
      {"a token never handed out is a plain path", {tokens[0], stranger}, Json({"import-5.jpg"}),
       Json({"Could not read " + stranger + ": " + os_error_text(ENOENT)})},
  };
  for (const auto& c : cases) {
    auto answer = stage(c.sent);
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
    auto answer = stage({photo.string()});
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
  auto answer = stage({first.string(), dropped("photo.jpg").string(), dropped("after.txt").string()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Veskari could not choose a free name in the Sink.");
  EXPECT_EQ(read_file(sink / "first.txt"), "bytes");
  EXPECT_FALSE(fs::exists(sink / "after.txt"));
  EXPECT_FALSE(fs::exists(sink / "photo-10000.jpg"));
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
  auto stored = staging::copy_to_free_name(sink_fd.get(), (dir / "photo.jpg").string(), GetParam());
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
  auto stored = staging::copy_to_free_name(sink_fd.get(), item, GetParam());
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
  auto stored = staging::copy_to_free_name(sink_fd.get(), (dir / "big.bin").string(), GetParam());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Could not add " + (dir / "big.bin").string() + ": " + os_error_text(EFBIG));
  EXPECT_EQ(names(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothTemporaries, CopyToFreeName,
                         ::testing::Values(staging::Temporary::Unnamed, staging::Temporary::Named),
                         [](const ::testing::TestParamInfo<staging::Temporary>& param) {
                           return param.param == staging::Temporary::Unnamed ? "Unnamed" : "Named";
                         });

}  // namespace
}  // namespace veskari
