// The windows' remembered sizes and zoom levels, read back and written on real files: missing,
// corrupt, oversized, a FIFO, a link or a folder in the file's place, and folders that cannot
// be written.
#include "installations/window_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "core/fd.hpp"
#include "installations/not_a_config_file.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using veskari::testing::read_file;
using veskari::testing::TempDir;
using veskari::testing::write_file;

constexpr const char* kGoodFile =
    "[main-window]\nwidth=900\nheight=700\nmaximized=false\n\n"
    "[portal-window]\nwidth=1000\nheight=750\nmaximized=true\n\n"
    "[zoom]\nhttps://nas.local:443=1.25\nhttp://127.0.0.1:8080=0.67\n";

// Everything a start takes from a file, in one comparable record.
struct Remembered {
  WindowSize main, portal;
  double nas = 1, loopback = 1;
  bool operator==(const Remembered&) const = default;
};

Remembered remembered(const WindowState& state) {
  return {state.size(RememberedWindow::main), state.size(RememberedWindow::portal), state.zoom("https://nas.local/"),
          state.zoom("http://127.0.0.1:8080/")};
}

const Remembered kGood{{900, 700, false}, {1000, 750, true}, 1.25, 0.67};
const Remembered kNothing{};

std::size_t files_in(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), {}));
}

class WindowStateFile : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path file = dir / "veskari/window-state.ini";
};

TEST_F(WindowStateFile, WhatIsSavedComesBackInTheNextRun) {
  {
    WindowState state(file);
    EXPECT_EQ(remembered(state), kNothing);
    state.set_size(RememberedWindow::main, 900, 700);
    state.set_size(RememberedWindow::portal, 1000, 750);
    state.set_maximized(RememberedWindow::portal, true);
    state.set_zoom("https://NAS.local/photos?x=1", 1.25);
    state.set_zoom("http://127.0.0.1:8080/", 0.67);
    state.set_zoom("http://[::1]:8080/", 1.5);
    // Created with its folder; nothing else is left beside it.
    ASSERT_TRUE(state.save());
    EXPECT_EQ(files_in(file.parent_path()), 1u);
  }
  WindowState next(file);
  EXPECT_EQ(remembered(next), kGood);
  EXPECT_EQ(next.zoom("http://[::1]:8080/other"), 1.5);
  // The site is scheme, host and port: the same host elsewhere has its own level.
  EXPECT_EQ(next.zoom("https://nas.local:443/elsewhere"), 1.25);
  EXPECT_EQ(next.zoom("http://nas.local/"), 1.0);
  EXPECT_EQ(next.zoom("https://nas.local:8443/"), 1.0);
  EXPECT_EQ(next.zoom("about:blank"), 1.0);
}

TEST_F(WindowStateFile, WritesOnlyWhatChanged) {
  write_file(file, kGoodFile);
  WindowState state(file);
  // Nothing new: the file is not touched, not even rewritten in this program's own layout.
  ASSERT_TRUE(state.save());
  EXPECT_EQ(read_file(file), kGoodFile);
  // Sizes and levels the same as before change nothing either.
  state.set_size(RememberedWindow::main, 900, 700);
  state.set_zoom("https://nas.local/", 1.25);
  ASSERT_TRUE(state.save());
  EXPECT_EQ(read_file(file), kGoodFile);

  state.set_zoom("https://nas.local/", 1.0);  // back to 100 %: forgotten
  ASSERT_TRUE(state.save());
  EXPECT_EQ(read_file(file).find("nas.local"), std::string::npos);
  EXPECT_EQ(WindowState(file).zoom("https://nas.local/"), 1.0);

  // A run that learns nothing writes no file at all.
  TempDir other;
  WindowState untouched(other / "veskari/window-state.ini");
  ASSERT_TRUE(untouched.save());
  EXPECT_FALSE(fs::exists(other / "veskari"));
}

// Nothing in the file can stop a start or put a window off the screen: each bad value counts
// as not remembered, and the good ones beside it still count.
TEST_F(WindowStateFile, BadValuesAreNotRemembered) {
  const struct {
    const char* what;
    std::string content;
    Remembered expected;
  } cases[] = {
      {"not a key file", "\x7f" "ELF\x01\x02garbage\n", kNothing},
      {"an unclosed group", "[main-window\nwidth=900\nheight=700\n", kNothing},
      {"invalid UTF-8", "[main-window]\nwidth=900\nheight=700\n[zo\xff\xfe]\n", kNothing},
      {"empty", "", kNothing},
      {"sides out of range and not numbers",
       "[main-window]\nwidth=0\nheight=700\n[portal-window]\nwidth=99999\nheight=750\nmaximized=maybe\n",
       kNothing},
      {"a negative side and a missing one", "[main-window]\nwidth=-900\nheight=700\n[portal-window]\nwidth=1000\n",
       kNothing},
      {"sides with units", "[main-window]\nwidth=900px\nheight=700\n", kNothing},
      {"a maximised window of unknown size", "[portal-window]\nmaximized=true\n",
       {{}, {0, 0, true}, 1, 1}},
      {"zoom levels out of range are brought within it",
       "[zoom]\nhttps://nas.local:443=100\nhttp://127.0.0.1:8080=0.001\n", {{}, {}, 3.0, 0.3}},
      {"zoom levels that are no numbers",
       "[zoom]\nhttps://nas.local:443=nan\nhttp://127.0.0.1:8080=inf\n", kNothing},
      {"sites not written here", "[zoom]\nnas.local=1.5\nftp://nas.local:21=1.5\nhttps://nas.local=1.5\nhttps://nas.local:443/x=1.5\n",
       kNothing},
      {"a good file among bad lines",
       std::string(kGoodFile) + "[zoom]\nhttps://bad.example:443=huge\n[portal-window]\nwidth=wide\n",
       {{900, 700, false}, {0, 0, true}, 1.25, 0.67}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(file, c.content);
    EXPECT_EQ(remembered(WindowState(file)), c.expected);
  }
}

// A FIFO is never waited on, /dev/zero never read without end, a folder or an oversized file
// never parsed: the windows open as on a first run.
TEST_F(WindowStateFile, AnythingButASmallRegularFileIsNothingRemembered) {
  for (const auto& c : veskari::testing::kNotAConfigFile) {
    SCOPED_TRACE(c.what);
    fs::remove_all(file);
    veskari::testing::put_not_a_config_file(c.kind, file, kGoodFile, kWindowStateFileMaxBytes);
    EXPECT_EQ(veskari::testing::read_or_fail(file, [&] { return remembered(WindowState(file)); }), kNothing);
  }
  // Just under the cap it is still read.
  fs::remove_all(file);
  write_file(file, std::string(kGoodFile) + std::string(kWindowStateFileMaxBytes - std::string(kGoodFile).size(), '\n'));
  EXPECT_EQ(remembered(WindowState(file)), kGood);
}

// A link is followed to a regular file, as a dotfile manager keeps one; saving keeps the link
// and replaces the file it leads to. A link to anything else is not written through. A
// dangling link reads as no file, and the save creates its target.
TEST_F(WindowStateFile, ALinkInPlaceOfTheFileStaysALink) {
  const fs::path kept = dir / "dotfiles/window-state.ini";
  write_file(kept, kGoodFile);
  fs::create_directories(file.parent_path());
  fs::create_symlink(kept, file);
  WindowState state(file);
  EXPECT_EQ(remembered(state), kGood);
  state.set_size(RememberedWindow::main, 1100, 800);
  ASSERT_TRUE(state.save());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(WindowState(kept).size(RememberedWindow::main), (WindowSize{1100, 800, false}));

  // A link to a FIFO (or a device) is neither read nor written through.
  const fs::path fifo = dir / "dotfiles/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::remove(file);
  fs::create_symlink(fifo, file);
  WindowState through_fifo = veskari::testing::read_or_fail(file, [&] { return std::optional<WindowState>(file); }).value();
  EXPECT_EQ(remembered(through_fifo), kNothing);
  through_fifo.set_size(RememberedWindow::main, 900, 700);
  EXPECT_FALSE(through_fifo.save());
  EXPECT_TRUE(fs::is_fifo(fifo));

  const fs::path missing = dir / "dotfiles/not-yet.ini";
  fs::remove(file);
  fs::create_symlink(missing, file);
  WindowState dangling(file);
  EXPECT_EQ(remembered(dangling), kNothing);
  dangling.set_zoom("https://nas.local/", 1.5);
  ASSERT_TRUE(dangling.save());
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(WindowState(missing).zoom("https://nas.local/"), 1.5);
}

// The new content replaces the old in one step: a reader that has the old file open still
// reads all of it, one that opens the path afterwards reads all of the new, and no temporary
// is left behind.
TEST_F(WindowStateFile, SavingReplacesTheFileAtomically) {
  write_file(file, kGoodFile);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  UniqueFd old_reader(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(old_reader);

  WindowState state(file);
  state.set_size(RememberedWindow::portal, 1200, 900);
  ASSERT_TRUE(state.save());

  std::string old_content(4096, '\0');
  const ssize_t n = ::read(old_reader.get(), old_content.data(), old_content.size());
  ASSERT_GE(n, 0);
  old_content.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(old_content, kGoodFile);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(WindowState(file).size(RememberedWindow::portal), (WindowSize{1200, 900, true}));
  EXPECT_EQ(files_in(file.parent_path()), 1u);
}

// A folder that cannot be written fails the save with a sentence; the run keeps what it knows.
TEST_F(WindowStateFile, AnUnwritableFolderFailsTheSaveOnly) {
  write_file(dir / "veskari", "a file where the folder belongs");
  WindowState state(file);
  state.set_zoom("https://nas.local/", 1.5);
  const auto saved = state.save();
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Could not save the windows' sizes and zoom levels: ")) << saved.error();
  EXPECT_EQ(state.zoom("https://nas.local/"), 1.5);
  EXPECT_EQ(read_file(dir / "veskari"), "a file where the folder belongs");

  WindowState nowhere(std::nullopt);
  nowhere.set_size(RememberedWindow::main, 900, 700);
  EXPECT_FALSE(nowhere.save());
  EXPECT_EQ(nowhere.size(RememberedWindow::main), (WindowSize{900, 700, false}));
}

// Run in a child process, which as root first becomes an unprivileged user (root writes into
// read-only folders): the save fails with the system's reason, and the old file stays whole.
TEST_F(WindowStateFile, AReadOnlyFolderFailsTheSaveAndKeepsTheOldFile) {
  write_file(file, kGoodFile);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.parent_path().c_str(), 0555), 0);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        WindowState state(file);
        if (remembered(state) != kGood) ::_exit(3);
        state.set_size(RememberedWindow::main, 1000, 800);
        const auto saved = state.save();
        if (saved) ::_exit(4);
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        ::_exit(state.size(RememberedWindow::main) == WindowSize{1000, 800, false} ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "Could not save the windows' sizes and zoom levels: Permission denied");
  EXPECT_EQ(read_file(file), kGoodFile);
  EXPECT_EQ(files_in(file.parent_path()), 1u);
}

TEST(WindowState, KeepsAtMostSoManySites) {
  WindowState state(std::nullopt);
  for (std::size_t i = 0; i < kMostZoomSites; ++i) state.set_zoom("https://site" + std::to_string(i) + ".example/", 1.1);
  state.set_zoom("https://one-too-many.example/", 1.5);
  EXPECT_EQ(state.zoom("https://one-too-many.example/"), 1.0);
  // A site already kept still changes, and one forgotten makes room.
  state.set_zoom("https://site0.example/", 2.0);
  EXPECT_EQ(state.zoom("https://site0.example/"), 2.0);
  state.set_zoom("https://site1.example/", 1.0);
  state.set_zoom("https://one-too-many.example/", 1.5);
  EXPECT_EQ(state.zoom("https://one-too-many.example/"), 1.5);
  // Out of range and not numbers.
  state.set_zoom("https://site2.example/", 40);
  EXPECT_EQ(state.zoom("https://site2.example/"), kLargestZoom);
  state.set_zoom("https://site2.example/", std::nan(""));
  EXPECT_EQ(state.zoom("https://site2.example/"), kLargestZoom);
  // Sizes outside what a window can be are not kept.
  state.set_size(RememberedWindow::main, 0, 700);
  state.set_size(RememberedWindow::main, 900, kLongestWindowSide + 1);
  EXPECT_FALSE(state.size(RememberedWindow::main).known());
}

TEST(WindowState, ZoomSiteIsSchemeHostAndPort) {
  const struct {
    const char* address;
    std::optional<std::string> site;
  } cases[] = {
      {"https://NAS.local/photos?x#y", "https://nas.local:443"},
      {"http://nas.local:80/", "http://nas.local:80"},
      {"http://127.0.0.1:8080/a/b", "http://127.0.0.1:8080"},
      {"http://[::1]:8080/", "http://::1:8080"},
      {"https://user:secret@nas.local:8443/", "https://nas.local:8443"},
      {"file:///etc/passwd", std::nullopt},
      {"about:blank", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(zoom_site(c.address), c.site) << c.address;
}

TEST(WindowState, FittedSizeStaysWithinTheMinimumAndTheScreen) {
  const WindowSize initial{1280, 860};
  const WindowSize minimum{640, 480};
  const WindowSize screen{1600, 1000};
  const struct {
    const char* what;
    WindowSize saved, screen, fitted;
  } cases[] = {
      {"nothing saved", {}, screen, {1280, 860}},
      {"a saved size", {900, 700}, screen, {900, 700}},
      {"maximised", {900, 700, true}, screen, {900, 700, true}},
      {"maximised, size unknown", {0, 0, true}, screen, {1280, 860, true}},
      {"smaller than the minimum", {200, 100}, screen, {640, 480}},
      {"larger than the screen", {4000, 3000}, screen, {1600, 1000}},
      {"the initial size on a small screen", {}, {1024, 600}, {1024, 600}},
      {"a screen smaller than the minimum", {900, 700}, {600, 400}, {640, 480}},
      {"no screen known", {4000, 3000}, {}, {4000, 3000}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitted_window_size(c.saved, initial, minimum, c.screen), c.fitted) << c.what;
}

}  // namespace
}  // namespace veskari
