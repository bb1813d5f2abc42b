// read_config_file and write_file_atomic on real files, links, FIFOs, devices and folders.
#include "core/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <vector>

#include "core/fd.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedUmask;
using testing::TempDir;
using testing::write_file;

// Sorted because directory_iterator promises no order. Hidden files are listed too, so a temporary
// file left behind shows up under whatever name it has.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// stat() follows links, so this is the mode of the file a link names. The mask drops the file type
// and keeps the permission, setuid, setgid and sticky bits.
mode_t permission_bits(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A real write failure: past this many bytes write(2) answers EFBIG (SIGXFSZ ignored
// meanwhile, so the process is not killed instead).
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    ok_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    // Ignored before the limit is lowered, so that there is no moment in which a write could kill
    // the process.
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    // Copies the hard limit along and lowers only the soft one, because a process may raise its
    // soft limit again up to the hard one without privileges.
    rlimit low = old_;
    low.rlim_cur = bytes;
    ok_ = ok_ && ::setrlimit(RLIMIT_FSIZE, &low) == 0;
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, at the wrong moment.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  // To be checked before relying on the limit: if it could not be set, a write meant to fail would
  // succeed.
  bool ok() const { return ok_; }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool ok_ = false;
};

// read_config_file on another thread, so that a reader stuck in open(2) on a FIFO fails the
// test instead of hanging it: after a generous wait a writer comes and goes, which lets the
// stuck open return.
std::expected<std::string, int> read_config_file_or_fail(const fs::path& path, std::size_t max_bytes,
                                                         const std::string& what) {
  // launch::async forces a real thread; a deferred call would not start until get(). The lambda
  // holds references to the parameters, which is fine because get() below waits for it before this
  // function returns.
  auto reading = std::async(std::launch::async, [&] { return read_config_file(path, max_bytes); });
  if (reading.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << what << ": the read waited for a writer";
    // O_NONBLOCK keeps this open from waiting in turn: if no reader is there, it fails at once.
    // The descriptor closes at the end of the block, so the released reader finds the end of the
    // file.
    UniqueFd writer(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  }
  return reading.get();
}

// Each case arranges one kind of thing at the path and expects either the content or an errno
// value. Links are judged by what they lead to: a regular file is read, a FIFO or device is
// refused with EINVAL.
TEST(ReadConfigFile, ReadsOnlyARegularFileWithinTheCap) {
  constexpr std::size_t cap = 64;
  const std::string at_cap(cap, 'x');
  const struct {
    const char* what;
    std::function<void(const fs::path& dir, const fs::path& file)> arrange;
    std::expected<std::string, int> expected;
  } cases[] = {
      {"regular file", [](const fs::path&, const fs::path& file) { write_file(file, "SITE_URL=http://a/\n"); },
       "SITE_URL=http://a/\n"},
      {"empty file", [](const fs::path&, const fs::path& file) { write_file(file, ""); }, ""},
      {"exactly at the cap", [&](const fs::path&, const fs::path& file) { write_file(file, at_cap); }, at_cap},
      {"one byte over the cap", [&](const fs::path&, const fs::path& file) { write_file(file, at_cap + "y"); },
       std::unexpected(EFBIG)},
      {"missing", [](const fs::path&, const fs::path&) {}, std::unexpected(ENOENT)},
      {"FIFO without a writer", [](const fs::path&, const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
       std::unexpected(EINVAL)},
      {"link to /dev/zero", [](const fs::path&, const fs::path& file) { fs::create_symlink("/dev/zero", file); },
       std::unexpected(EINVAL)},
      {"link to a FIFO",
       [](const fs::path& dir, const fs::path& file) {
         // A failed ASSERT leaves only this lambda, not the test; the read below still runs.
         ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
         fs::create_symlink("fifo", file);
       },
       std::unexpected(EINVAL)},
      // Dotfile managers keep these files as links; write_file_atomic writes through them.
      {"link to a regular file",
       [](const fs::path& dir, const fs::path& file) {
         write_file(dir / "dotfiles/settings", "kept elsewhere");
         fs::create_symlink("dotfiles/settings", file);
       },
       "kept elsewhere"},
      {"link to an oversized file",
       [&](const fs::path& dir, const fs::path& file) {
         write_file(dir / "dotfiles/settings", at_cap + "y");
         fs::create_symlink("dotfiles/settings", file);
       },
       std::unexpected(EFBIG)},
      {"dangling link", [](const fs::path&, const fs::path& file) { fs::create_symlink("nowhere", file); },
       std::unexpected(ENOENT)},
      {"folder", [](const fs::path&, const fs::path& file) { fs::create_directory(file); }, std::unexpected(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path file = dir / "settings";
    c.arrange(dir.path(), file);
    const auto read = read_config_file_or_fail(file, cap, c.what);
    // Value and error are compared separately, since only the side that is present may be read,
    // and a mismatch then says which error or how many bytes came instead.
    if (c.expected && read)
      EXPECT_EQ(*read, *c.expected);
    else if (c.expected)
      ADD_FAILURE() << "error " << read.error();
    else if (read)
      ADD_FAILURE() << "read " << read->size() << " bytes";
    else
      EXPECT_EQ(read.error(), c.expected.error());
  }
}

// Files in /proc say they are empty and still have content: the cap must hold for what is
// actually read, not for what fstat said, which is also what refuses a file growing meanwhile.
TEST(ReadConfigFile, HoldsTheCapAgainstAFileLargerThanItsSize) {
  const fs::path maps = "/proc/self/maps";
  struct stat info {};
  if (::stat(maps.c_str(), &info) != 0) GTEST_SKIP() << "/proc is not mounted";
  // If this kernel gave a real size, the test would no longer show that the bytes read are what
  // counts.
  ASSERT_EQ(info.st_size, 0) << "this test needs a file that says it is empty";
  const auto whole = read_config_file(maps, 1 << 20);
  ASSERT_TRUE(whole) << "error " << whole.error();
  // Makes sure that the cap of 16 below is really exceeded.
  ASSERT_GT(whole->size(), 16u);

  const auto capped = read_config_file(maps, 16);
  ASSERT_FALSE(capped) << "read " << capped->size() << " bytes";
  EXPECT_EQ(capped.error(), EFBIG);
  // The mappings of the process can grow between two reads, so the cap leaves 4096 bytes to spare.
  const auto just_enough = read_config_file(maps, whole->size() + 4096);
  ASSERT_TRUE(just_enough) << "error " << just_enough.error();
}

TEST(WriteFileAtomic, ReplacesWithANewFileInsteadOfRewritingTheOld) {
  TempDir dir;
  const fs::path file = dir / "desktop.env";
  write_file(file, "SITE_URL=http://old.example/\n");
  // Keeping the old file open also keeps its inode in use, so the new file cannot be given the
  // same number and make the comparison below fail by chance.
  UniqueFd old_file(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(old_file);
  struct stat before {};
  ASSERT_EQ(::fstat(old_file.get(), &before), 0);

  ASSERT_TRUE(write_file_atomic(file, "SITE_URL=http://new.example/\n"));

  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a reader never sees the file half-written";
  EXPECT_EQ(read_file(file), "SITE_URL=http://new.example/\n");
  char old_content[64] = {};
  // Reads one byte less than the zeroed buffer holds, so the text stays terminated for the string
  // comparison.
  ASSERT_GT(::pread(old_file.get(), old_content, sizeof old_content - 1, 0), 0);
  EXPECT_STREQ(old_content, "SITE_URL=http://old.example/\n") << "whoever had it open keeps the old whole";
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"desktop.env"});
}

TEST(WriteFileAtomic, FailureKeepsTheOldFileAndLeavesNoTemporary) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> arrange;  // what makes the write fail, given the file
    std::optional<rlim_t> size_limit;
    int error;
  } cases[] = {
      {"write fails half-way", [](const fs::path&) {}, 64 << 10, EFBIG},
      {"rename fails: a folder in the way",
       [](const fs::path& file) {
         // A folder that is not empty takes the file's place. The new content can still be
         // written, but a regular file cannot be renamed over a folder, hence EISDIR.
         fs::remove(file);
         fs::create_directories(file / "inside");
       },
       std::nullopt, EISDIR},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "site.env";
    write_file(file, "OLD=1\n", fs::perms(0600));
    c.arrange(file);
    // Taken after arrange, so that the comparison at the end shows only what the failed write left
    // behind.
    const auto before = entries(dir.path());
    std::expected<void, int> written;
    {
      // The limit holds for the whole process, so it lives only in this block and is lifted before
      // the checks. With a limit of 64 KiB, the 256 KiB write can get a quarter of the way before
      // EFBIG.
      std::optional<ScopedFileSizeLimit> limit;
      if (c.size_limit) {
        ASSERT_TRUE(limit.emplace(*c.size_limit).ok()) << c.what;
      }
      written = write_file_atomic(file, std::string(256 << 10, 'x'), 0600);
    }
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
    // In the rename case the path is now a folder and has no old content to compare.
    if (fs::is_regular_file(file)) {
      EXPECT_EQ(read_file(file), "OLD=1\n") << c.what;
    }
    EXPECT_EQ(entries(dir.path()), before) << c.what << ": no temporary left behind";
  }
}

// Dotfile managers keep the settings file as a link into their own folder: the link must stay
// and the file it names must get the content, keeping its mode.
TEST(WriteFileAtomic, ReplacesTheFileALinkNamesAndKeepsTheLink) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link (under the test folder) -> its text
    std::string target;                                      // under the test folder
    bool target_exists;
  } cases[] = {
      {"relative link", {{"config/desktop.env", "../dotfiles/desktop.env"}}, "dotfiles/desktop.env", true},
      {"absolute link", {{"config/desktop.env", "@/dotfiles/desktop.env"}}, "dotfiles/desktop.env", true},
      // The second link is relative to its own folder, two levels down, not to the first's.
      {"chain of two",
       {{"config/desktop.env", "../stow/deep/desktop.env"}, {"stow/deep/desktop.env", "../../dotfiles/desktop.env"}},
       "dotfiles/desktop.env",
       true},
      {"chain of two, absolute then relative",
       {{"config/desktop.env", "@/stow/deep/desktop.env"}, {"stow/deep/desktop.env", "../../dotfiles/desktop.env"}},
       "dotfiles/desktop.env",
       true},
      {"dangling link", {{"config/desktop.env", "../dotfiles/desktop.env"}}, "dotfiles/desktop.env", false},
  };
  // Fixed so that the mode of a newly created target is known: 0666 less 022 is 0644.
  ScopedUmask mask(022);
  for (const auto& c : cases) {
    TempDir dir;
    // "@" stands for the test folder, so absolute links can be written in the table.
    auto text_of = [&](const std::string& text) {
      return text.starts_with('@') ? dir.path().string() + text.substr(1) : text;
    };
    fs::create_directories(dir / "dotfiles");
    // 0600 differs from the 0644 a new file would get, so the mode check below can tell a kept
    // mode from a fresh one.
    if (c.target_exists) write_file(dir / c.target, "SITE_URL=http://old.example/\n", fs::perms(0600));
    for (const auto& [link, text] : c.links) {
      fs::create_directories((dir / link).parent_path());
      fs::create_symlink(text_of(text), dir / link);
    }

    ASSERT_TRUE(write_file_atomic(dir / "config/desktop.env", "SITE_URL=http://new.example/\n")) << c.what;

    for (const auto& [link, text] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link)) << c.what << ": " << link;
      // The text of the link is compared too, so a link rewritten to lead to the same file by
      // another path would fail.
      EXPECT_EQ(fs::read_symlink(dir / link), text_of(text)) << c.what << ": " << link;
    }
    EXPECT_FALSE(fs::is_symlink(dir / c.target)) << c.what;
    EXPECT_EQ(read_file(dir / c.target), "SITE_URL=http://new.example/\n") << c.what;
    EXPECT_EQ(permission_bits(dir / c.target), c.target_exists ? 0600 : 0644) << c.what;
    // Both folders are checked, since a temporary file could be left beside the link as well as
    // beside its target.
    EXPECT_EQ(entries(dir / "dotfiles"), std::vector<std::string>{"desktop.env"}) << c.what;
    EXPECT_EQ(entries(dir / "config"), std::vector<std::string>{"desktop.env"}) << c.what;
  }
}

TEST(WriteFileAtomic, LinksInACircleFailWithoutWriting) {
  TempDir dir;
  // Each link names the other, so following them never reaches a file. The write has to give up
  // with ELOOP and leave both links as they were.
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  auto written = write_file_atomic(dir / "a", "content");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), ELOOP);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a", "b"}));
}

// A link that leads to a device or a FIFO (a link to /dev/zero, say) is never written through:
// as root the rename would put a regular file in the device's place. Tried on a FIFO of the
// test's own, never on a real device.
TEST(WriteFileAtomic, ALinkToSomethingButARegularFileIsNotWrittenThrough) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("fifo", dir / "settings");
  auto written = write_file_atomic(dir / "settings", "content");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), EINVAL);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"fifo", "settings"}));
}

// The umask decides only for a new file; a replaced file keeps what it had, whatever the
// umask and the mode asked for.
TEST(WriteFileAtomic, ReplacedFileKeepsItsPermissionBits) {
  // The values are chosen so that a new file would come out differently: 0755 replaced with mode
  // 0666 and umask 022 must stay 0755, not become 0644, and 0604 with umask 0 must not become
  // 0666.
  const struct {
    mode_t old_mode;
    mode_t mode;
    mode_t umask;
  } cases[] = {
      {0600, 0666, 022}, {0640, 0666, 022}, {0755, 0666, 022}, {0644, 0666, 077}, {0644, 0600, 022}, {0604, 0666, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir / "desktop.env";
    write_file(file, "old");
    // chmod() is not subject to the umask, so the old mode is exactly the one in the table,
    // whatever umask the tests run under.
    ASSERT_EQ(::chmod(file.c_str(), c.old_mode), 0);
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(write_file_atomic(file, "new", c.mode));
    EXPECT_EQ(read_file(file), "new");
    EXPECT_EQ(permission_bits(file), c.old_mode) << std::oct << "was 0" << c.old_mode << ", umask 0" << c.umask;
  }
}

TEST(WriteFileAtomic, NewFileGetsTheModeLessTheUmask) {
  // The umask only takes bits away: 0666 with 027 gives 0640, while 0600 with 022 stays 0600
  // because those bits were not set.
  const struct {
    mode_t mode;
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {0666, 022, 0644},
      {0666, 027, 0640},
      {0666, 0, 0666},
      {0600, 022, 0600},
  };
  for (const auto& c : cases) {
    TempDir dir;
    // Set after the folder is made, so the umask under test does not affect the folder itself, and
    // put back at the end of each round.
    ScopedUmask mask(c.umask);
    ASSERT_TRUE(write_file_atomic(dir / "home", "/x", c.mode));
    EXPECT_EQ(read_file(dir / "home"), "/x");
    EXPECT_EQ(permission_bits(dir / "home"), c.expected) << std::oct << "mode 0" << c.mode << ", umask 0" << c.umask;
  }
}

}  // namespace
}  // namespace veskari
