/*
 * Checks how the portal address is saved, read back and forgotten, using real files in a temporary
 * home folder. Each test starts with no saved address, because the fixture moves HOME and clears
 * the two other variables that decide where the address comes from. Tests that save go through
 * save_target_url, then compare the exact bytes of desktop.env or what target_url reads back, so
 * writer and reader are held to one format. The rest write the file by hand or put something else
 * in its place, to fix the parsing rules and the error texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "installations/desktop_settings.hpp"
#include "installations/portal_address.hpp"
#include "not_a_config_file.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::read_file;
using testing::kNotAConfigFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Members are built in this order and destroyed in reverse, so dir must stay first: home takes its
// path from it, and the folder must outlast the variable that names it.
class DesktopSettingsTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  // A valid VESKARI_SITE_URL beats the file, so one left over from the developer's session would
  // hide what a test saved.
  ScopedEnv site{"VESKARI_SITE_URL", std::nullopt};
  std::filesystem::path file() const { return dir / ".config/veskari/desktop.env"; }
};

TEST_F(DesktopSettingsTest, ConfigFolderFollowsXdgOnlyWhenAbsolute) {
  EXPECT_EQ(*desktop_config_path(), dir / ".config/veskari/desktop.env");
  {
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(*desktop_config_path(), dir / ".config/veskari/desktop.env");
  }
  ScopedEnv absolute("XDG_CONFIG_HOME", (dir / "xdg").string());
  EXPECT_EQ(*desktop_config_path(), dir / "xdg/veskari/desktop.env");
}

TEST_F(DesktopSettingsTest, SavesTheNormalisedAddressAsOneLine) {
  const struct {
    std::string typed, saved;
  } cases[] = {
      {"  HTTP://127.0.0.1:8080  ", "http://127.0.0.1:8080/"},
      {"https://127.0.0.1:443/portal", "https://127.0.0.1/portal"},
      {"http://NAS.local:80/a/../b?q#f", "http://nas.local/b?q#f"},
  };
  // In the third case the host is lowered, port 80 goes as the default for http, a/../b shrinks to
  // b, and the query and fragment stay. Each round saves over the last, so the exact contents also
  // show that the old line is replaced, not added to.
  for (const auto& c : cases) {
    auto saved = save_target_url(c.typed);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, c.saved);
    EXPECT_EQ(read_file(file()), "SITE_URL=" + c.saved + "\n");
    EXPECT_EQ(*target_url(), c.saved);
  }
  // No temporary files are left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(DesktopSettingsTest, RejectedAddressLeavesTheFileAlone) {
  ASSERT_TRUE(save_target_url("http://old.example/"));
  // Well formed apart from its length: the 17-byte prefix puts it 17 bytes over kMaxAddressBytes.
  const std::string too_long = "http://x.example/" + std::string(kMaxAddressBytes, 'a');
  // c_str() gives the elements one type, const char*; a std::string among them would leave the
  // list with no single type to loop over.
  for (const std::string bad : {"127.0.0.1:8080", "ftp://x/", "file:///etc", "", "   ", "http://", too_long.c_str()}) {
    auto saved = save_target_url(bad);
    ASSERT_FALSE(saved) << bad;
    EXPECT_EQ(saved.error(), "Enter a complete http:// or https:// address.");
  }
  EXPECT_EQ(read_file(file()), "SITE_URL=http://old.example/\n");
}

TEST_F(DesktopSettingsTest, SaveFailuresCarryTheOsError) {
  write_file(dir / ".config/veskari", "a file where the folder belongs");
  auto saved = save_target_url("http://x.example/");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the address: File exists (os error 17)");

  std::filesystem::remove(dir / ".config/veskari");
  std::filesystem::create_directories(file());  // a folder where the file belongs
  saved = save_target_url("http://x.example/");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Could not save the address: Is a directory (os error 21)");
}

// A dotfile manager keeps desktop.env as a link to a private file of its own.
TEST_F(DesktopSettingsTest, SavingThroughALinkKeepsTheLinkAndTheFileMode) {
  namespace fs = std::filesystem;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "xdg").string());
  const fs::path managed = dir / "dotfiles/veskari/desktop.env";
  write_file(managed, "SITE_URL=http://old.example/\n", fs::perms(0600));
  const fs::path link = dir / "xdg/veskari/desktop.env";
  fs::create_directories(link.parent_path());
  // The target is relative to the link's own folder: from xdg/veskari two steps up lead to dir,
  // then down into dotfiles.
  fs::create_symlink("../../dotfiles/veskari/desktop.env", link);

  auto saved = save_target_url("HTTP://New.Example:80/");
  ASSERT_TRUE(saved) << saved.error();
  // Renaming a new file over the link would leave a regular file here and the old address in the
  // managed one.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../../dotfiles/veskari/desktop.env");
  EXPECT_EQ(read_file(managed), "SITE_URL=http://new.example/\n");
  EXPECT_EQ(fs::status(managed).permissions(), fs::perms(0600));
  EXPECT_EQ(*target_url(), "http://new.example/");
  EXPECT_EQ(std::distance(fs::directory_iterator(managed.parent_path()), {}), 1) << "no temporary left beside it";
}

TEST_F(DesktopSettingsTest, UrlFromFileTakesTheFirstValidSiteUrlLine) {
  const struct {
    std::string content;
    std::optional<std::string> url;
  } cases[] = {
      {"SITE_URL=http://127.0.0.1:8080\n", "http://127.0.0.1:8080/"},
      {"SITE_URL = http://a.example\n", std::nullopt},
      {"site_url=http://a.example\n", std::nullopt},
      {"SITE_URL=\"http://a.example\"\n", "http://a.example/"},
      {"SITE_URL='http://a.example'", "http://a.example/"},
      {"  SITE_URL=  http://a.example  \r\n", "http://a.example/"},
      {"SITE_URL=ftp://a.example\nSITE_URL=http://b.example\n", "http://b.example/"},
      {"# comment\nOTHER=1\nSITE_URL=\nSITE_URL=https://c.example:443\n", "https://c.example/"},
      {"SITE_URL=http://a.example\n\xff\n", std::nullopt},  // not UTF-8: nothing at all
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir / "site.env", c.content);
    EXPECT_EQ(url_from_file(dir / "site.env"), c.url) << c.content;
  }
  EXPECT_EQ(url_from_file(dir / "missing.env"), std::nullopt);
}

// Whatever stands in for desktop.env, the start must go on as if there were no saved address,
// and saving one must still work.
TEST_F(DesktopSettingsTest, AnythingButASmallRegularFileIsNoSavedAddress) {
  const std::string line = "SITE_URL=http://saved.example/\n";
  write_file(file(), line);
  ASSERT_EQ(target_url(), "http://saved.example/") << "the file as the program writes it is read";
  for (const auto& c : kNotAConfigFile) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(file());
    testing::put_not_a_config_file(c.kind, file(), line, kSettingsFileMaxBytes);
    // A plain open of a FIFO for reading waits for a writer, so these reads go through
    // read_or_fail.
    EXPECT_EQ(testing::read_or_fail(file(), [this] { return env_values_from_file(file(), "SITE_URL"); }),
              std::vector<std::string>{});
    EXPECT_EQ(testing::read_or_fail(file(), [] { return target_url(); }), std::nullopt);
  }
  // A FIFO in its place is replaced by the file, not written into.
  std::filesystem::remove_all(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  ASSERT_TRUE(save_target_url("http://new.example/"));
  EXPECT_EQ(testing::read_or_fail(file(), [] { return target_url(); }), "http://new.example/");
}

TEST_F(DesktopSettingsTest, EnvironmentOverrideWinsOnlyWhenValid) {
  ASSERT_TRUE(save_target_url("http://file.example/"));
  {
    ScopedEnv env("VESKARI_SITE_URL", " HTTPS://Env.Example:443 ");
    EXPECT_EQ(*target_url(), "https://env.example/");
  }
  {
    ScopedEnv env("VESKARI_SITE_URL", "not an address");
    EXPECT_EQ(*target_url(), "http://file.example/");
  }
  EXPECT_EQ(read_file(file()), "SITE_URL=http://file.example/\n");
}

TEST_F(DesktopSettingsTest, ForgetRemovesOnlyTheSettingsFile) {
  EXPECT_TRUE(forget_instance());  // nothing to forget
  ASSERT_TRUE(save_target_url("http://x.example/"));
  write_file(dir / ".config/veskari/home", "/somewhere");
  EXPECT_TRUE(forget_instance());
  EXPECT_TRUE(forget_instance());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(std::filesystem::exists(dir / ".config/veskari/home"));
  EXPECT_EQ(target_url(), std::nullopt);

  // The folder is empty, so std::filesystem::remove would delete it without complaint; the
  // expected error shows that it is refused instead.
  std::filesystem::create_directories(file());
  auto forgot = forget_instance();
  ASSERT_FALSE(forgot);
  EXPECT_EQ(forgot.error(), "Could not forget this installation: Is a directory (os error 21)");
}

}  // namespace
}  // namespace veskari
