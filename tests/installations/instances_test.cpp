/*
 * Checks how local installations are found, judged and remembered. The fixture gives each test a
 * temporary home folder, with HOME pointing at it and VESKARI_HOME unset; the tests then lay out
 * folders, links and configuration files and call discovery, the checks of a single folder or
 * file, or the pointer writer. Discovery goes through the same command dispatch the page uses, and
 * its answer is mostly compared as whole JSON text, so the order of installations and of keys
 * counts as much as the values.
 */
#include <gtest/gtest.h>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "installations/instances.hpp"
#include "not_a_config_file.hpp"
#include "server_app/installation.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::make_installation;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class InstancesTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialized in the order they are declared, so `dir` must come before `home`, and
  // `home` before the variable that exports it. Only the temporary folder is canonicalized: `home`
  // does not exist until SetUp, and fs::canonical fails on a missing path.
  fs::path home = fs::canonical(dir.path()) / "home";
  ScopedEnv home_env{"HOME", home.string()};
  ScopedEnv veskari_home{"VESKARI_HOME", std::nullopt};
  AppContext context;

  void SetUp() override { fs::create_directories(home); }

  // The page's view: the discovery answer as JSON text.
  std::string discovered() { return *dispatch("discover_local_instances", Json::object(), context); }
  // `current`: the installation the pointer file or VESKARI_HOME names.
  static std::string record(const fs::path& path, std::string_view site_url, bool configured, bool local_only,
                            bool current = false) {
    // Keys come out in the order they are inserted here, which has to match the order of the
    // discovery answer.
    OrderedJson r;
    r["path"] = path.string();
    r["name"] = path.filename().string();
    r["siteUrl"] = site_url.empty() ? OrderedJson(nullptr) : OrderedJson(site_url);
    r["configured"] = configured;
    r["localOnly"] = local_only;
    r["current"] = current;
    return r.dump();
  }
};

TEST_F(InstancesTest, StatesOfAFolder) {
  const fs::path f = home / "f";
  EXPECT_FALSE(is_instance(f));
  write_file(f / "bin/veskari", "");
  EXPECT_FALSE(is_instance(f)) << "no scripts folder";
  fs::create_directories(f / "scripts");
  EXPECT_TRUE(is_instance(f));
  EXPECT_FALSE(is_fully_installed(f));
  fs::create_directories(f / "local/db/veskari.sqlite");
  EXPECT_FALSE(is_fully_installed(f)) << "a folder is not a database";
  // The folder is empty, so a plain remove is enough, and it frees the name for the link made
  // below.
  fs::remove(f / "local/db/veskari.sqlite");
  write_file(home / "db-elsewhere", "");
  fs::create_symlink(home / "db-elsewhere", f / "local/db/veskari.sqlite");
  EXPECT_TRUE(is_fully_installed(f)) << "links are followed";
}

TEST_F(InstancesTest, EnvFlagTable) {
  // The accepted values are 1, yes and true in lower case, bare or quoted. Spaces around the line
  // and the value are ignored, but a space before the equals sign makes it another key. A 1 after
  // an earlier 0 counts, and one byte that is not UTF-8 turns the flag off even when the line
  // itself is good.
  const struct {
    std::string content;
    bool flag;
  } cases[] = {
      {"LOCAL_MODE=1\n", true},        {"LOCAL_MODE=yes", true},           {"LOCAL_MODE=\"true\"\n", true},
      {"LOCAL_MODE='1'\r\n", true},    {"LOCAL_MODE=True\n", false},       {"LOCAL_MODE=on\n", false},
      {"LOCAL_MODE = 1\n", false},     {"LOCAL_MODE=0\nLOCAL_MODE=1\n", true}, {"  LOCAL_MODE= yes \n", true},
      {"XLOCAL_MODE=1\n", false},      {"LOCAL_MODE=1\n\xff", false},      {"", false},
  };
  for (const auto& c : cases) {
    write_file(dir / "site.env", c.content);
    EXPECT_EQ(env_flag_from_file(dir / "site.env", "LOCAL_MODE"), c.flag) << c.content;
  }
  EXPECT_FALSE(env_flag_from_file(dir / "missing", "LOCAL_MODE"));
}

TEST_F(InstancesTest, NothingFoundIsAnEmptyList) { EXPECT_EQ(discovered(), "[]"); }

// An address outweighs the flag: the first folder has LOCAL_MODE=1 but also a SITE_URL, so it is
// not local only. The second has an empty address, sent as null, and is local only. Neither a
// missing database nor an empty address makes a folder unconfigured; having no site.env does. The
// two names differ only in case, so this needs a case-sensitive file system.
TEST_F(InstancesTest, RecordsDescribeTheConfiguration) {
  make_installation(home / "veskari");
  write_file(home / "veskari/config/site.env", "LOCAL_MODE=1\nSITE_URL=http://127.0.0.1:8080\n");
  make_installation(home / "Veskari", false);
  write_file(home / "Veskari/config/site.env", "SITE_URL=\nLOCAL_MODE=yes\n");
  make_installation(home / "veskari-core");
  write_file(home / "Documents/Veskari/bin/veskari", "");  // no scripts folder: not listed
  EXPECT_EQ(discovered(), "[" + record(home / "veskari", "http://127.0.0.1:8080/", true, false) + "," +
                              record(home / "Veskari", "", true, true) + "," +
                              record(home / "veskari-core", "", false, false) + "]");
}

TEST_F(InstancesTest, CandidatesComeInOrderWithoutDuplicates) {
  make_installation(home / "veskari");
  make_installation(home / "Documents/VeskariMe");
  fs::create_directories(home / "Documents");
  // A second default place that leads to the first folder: it must not show up as another
  // installation.
  fs::create_symlink(home / "veskari", home / "Documents/Veskari");
  // Outside the home folder, so discovery can reach it only through the pointer file.
  const fs::path elsewhere = dir / "elsewhere/archive-app";
  make_installation(elsewhere);

  // The pointer file names the current installation when VESKARI_HOME is unset.
  write_file(home / ".config/veskari/home", "  " + elsewhere.string() + "\n");
  EXPECT_EQ(discovered(), "[" + record(elsewhere, "", false, false, true) + "," +
                              record(home / "veskari", "", false, false) + "," +
                              record(home / "Documents/VeskariMe", "", false, false) + "]");

  // VESKARI_HOME comes first and replaces the pointer file; the same folder is listed once.
  ScopedEnv env("VESKARI_HOME", (home / "veskari/../veskari").string());
  // The path with `..` in it resolves to the default folder, which is listed once, now as current.
  // The pointer file is still there but no longer read, so `elsewhere` is gone.
  EXPECT_EQ(discovered(), "[" + record(home / "veskari", "", false, false, true) + "," +
                              record(home / "Documents/VeskariMe", "", false, false) + "]");
}

TEST_F(InstancesTest, EmptyVeskariHomeFallsBackToThePointerFile) {
  const fs::path elsewhere = dir / "other";
  make_installation(elsewhere);
  write_file(home / ".config/veskari/home", elsewhere.string());
  ScopedEnv env("VESKARI_HOME", "");
  EXPECT_EQ(discovered(), "[" + record(elsewhere, "", false, false, true) + "]");
}

// Whatever stands in for the pointer file, discovery goes on as without one: the default folder
// is looked at, and nothing hangs on a FIFO.
TEST_F(InstancesTest, AnythingButASmallRegularPointerFileIsNoPointer) {
  const fs::path elsewhere = dir / "elsewhere";
  make_installation(elsewhere);
  make_installation(home / "veskari");
  const fs::path pointer = home / ".config/veskari/home";
  write_file(pointer, elsewhere.string());
  // This has to hold before the loop means anything: if a good pointer were not read either, the
  // cases below would pass for the wrong reason.
  ASSERT_EQ(discovered(),
            "[" + record(elsewhere, "", false, false, true) + "," + record(home / "veskari", "", false, false) + "]")
      << "the pointer as the program writes it is read";
  for (const auto& c : testing::kNotAConfigFile) {
    SCOPED_TRACE(c.what);
    // The previous case may have left a folder, and neither a FIFO nor a link can be made over an
    // existing name. A link is removed itself, not what it points to.
    fs::remove_all(pointer);
    testing::put_not_a_config_file(c.kind, pointer, elsewhere.string(), kInstancePointerMaxBytes);
    EXPECT_EQ(testing::read_or_fail(pointer, [&] { return discovered(); }),
              "[" + record(home / "veskari", "", false, false) + "]");
  }
}

TEST_F(InstancesTest, NonUtf8PathsAreSentWithReplacementCharacters) {
  // The byte E9 cannot end a UTF-8 string, though Linux allows it in a file name. JSON text must
  // be valid Unicode, so the path is expected with EF BF BD, the replacement character, in its
  // place.
  const fs::path odd = fs::canonical(dir.path()) / "caf\xe9";
  make_installation(odd);
  fs::create_symlink(odd, home / "veskari");
  const auto answer = Json::parse(discovered());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0]["path"], (fs::canonical(dir.path()) / "caf\xef\xbf\xbd").string());
  // Neither the link's name, which is in lower case, nor the folder's own name with a replacement
  // character: a fixed name stands in.
  EXPECT_EQ(answer[0]["name"], "Veskari");
}

TEST_F(InstancesTest, InstalledInstanceChecks) {
  make_installation(home / "veskari", false);
  const struct {
    std::string text, expected;
  } cases[] = {
      {"  ", "Installation folder is required."},
      {"~/veskari=1", "Installation folder contains an unsupported character."},
      {"~/missing", "Could not find this Veskari installation."},
      {"~/veskari", "This Veskari installation is not ready yet."},
  };
  // The folder with `=` in its name does not exist either, yet the answer is about the character,
  // so that check comes before the lookup.
  for (const auto& c : cases) EXPECT_EQ(installed_instance(c.text).error(), c.expected) << c.text;
  write_file(home / "veskari/local/db/veskari.sqlite", "");
  // Outer spaces and the last slash are dropped and `~` is expanded; a link, below, is answered as
  // the folder it leads to.
  EXPECT_EQ(*installed_instance(" ~/veskari/ "), home / "veskari");
  fs::create_symlink(home / "veskari", home / "link");
  EXPECT_EQ(*installed_instance((home / "link").string()), home / "veskari");
}

TEST_F(InstancesTest, PointerFileHoldsExactlyThePath) {
  ASSERT_TRUE(write_instance_pointer("/home/user/veskari"));
  EXPECT_EQ(read_file(home / ".config/veskari/home"), "/home/user/veskari");
  // The second path has 12 characters and the first 18, so a write that did not replace the whole
  // file would leave a tail. Neither path has to exist or be absolute.
  ASSERT_TRUE(write_instance_pointer("relative/one"));
  EXPECT_EQ(read_file(home / ".config/veskari/home"), "relative/one");

  // It ignores XDG_CONFIG_HOME: the pointer always lives under the home folder.
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
  ASSERT_TRUE(write_instance_pointer("/x"));
  EXPECT_EQ(read_file(home / ".config/veskari/home"), "/x");

  fs::remove_all(home / ".config");
  // A regular file now has the name of the folder the pointer needs, so creating that folder fails
  // with EEXIST, which is 17 on Linux.
  write_file(home / ".config", "file in the way");
  auto written = write_instance_pointer("/x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Could not save this installation: File exists (os error 17)");
}

}  // namespace
}  // namespace veskari
