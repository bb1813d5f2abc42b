// The background switch is the autostart entry: written under a temporary configuration
// folder, read back by GIO's own desktop-entry reader (what the session's autostart uses),
// turned off, and shown as it really is on disk.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/background_mode.hpp"
#include "commands/command_table.hpp"
#include "core/build_config.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;

class BackgroundMode : public ::testing::Test {
 protected:
  TempDir config;
  ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().string()};
  fs::path entry = config.path() / "autostart" / (std::string(build::app_id) + ".desktop");
};

TEST_F(BackgroundMode, TheEntryStartsThisVeryProgramInTheBackgroundAfterADelay) {
  // Program paths an Exec line must quote: spaces, quotes, a dollar, a backslash.
  // GIO reads an entry only when its program exists: each is a real executable file.
  TempDir programs_dir;
  const fs::path base = fs::canonical(programs_dir.path());
  const std::vector<std::string> programs = {(base / "bin/veskari-desktop").string(),
                                             (base / "My Apps/veskari \"desktop\"").string(),
                                             (base / "$HOME/a\\b/`x`/veskari").string()};
  for (const auto& program : programs) {
    SCOPED_TRACE(program);
    write_file(program, "#!/bin/sh\n", fs::perms::owner_all);
    auto on = set_background_mode(true, program);
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(*on);
    EXPECT_TRUE(background_mode_on());
    g_autoptr(GDesktopAppInfo) info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << read_file(entry);
    const std::string line = g_app_info_get_commandline(G_APP_INFO(info));
    EXPECT_TRUE(line.ends_with(" --background")) << line;
    g_autofree gchar* delay = g_desktop_app_info_get_string(info, "X-GNOME-Autostart-Delay");
    EXPECT_STREQ(delay, "10");
    EXPECT_TRUE(g_desktop_app_info_get_nodisplay(info));
    // Arguments as the session would start it: the program, then --background alone.
    gint argc = 0;
    g_auto(GStrv) argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr));
    ASSERT_EQ(argc, 2);
    EXPECT_EQ(std::string(argv[0]), program);
    EXPECT_STREQ(argv[1], "--background");
  }
  auto off = set_background_mode(false, "/usr/bin/veskari-desktop");
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(*off);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(set_background_mode(false, "/usr/bin/veskari-desktop"));  // nothing to remove is no failure
}

TEST_F(BackgroundMode, TheSwitchShowsTheEntryAsItIsOnDisk) {
  AppContext context;
  EXPECT_EQ(dispatch("background_mode", Json::object(), context), "false");
  EXPECT_EQ(dispatch("enable_background_mode", Json::object(), context), "true");
  EXPECT_EQ(dispatch("background_mode", Json::object(), context), "true");
  // Removed behind the program's back (a tweak tool, the user): the switch says so.
  fs::remove(entry);
  EXPECT_EQ(dispatch("background_mode", Json::object(), context), "false");
  EXPECT_EQ(dispatch("enable_background_mode", Json::object(), context), "true");
  EXPECT_EQ(dispatch("disable_background_mode", Json::object(), context), "false");

  // A folder in the way of the entry: refused with the reason, and still off.
  fs::create_directories(entry / "in-the-way");
  auto refused = dispatch("enable_background_mode", Json::object(), context);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not change the start at login: ")) << refused.error();
  EXPECT_EQ(dispatch("background_mode", Json::object(), context), "false");
}

}  // namespace
}  // namespace veskari
