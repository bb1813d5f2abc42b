// Installations whose programs another account could have written: every command that takes
// an installation folder refuses them before any of their programs runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "setup_test_support.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The account nobody logs in as, on Debian and most others.
constexpr uid_t other_account = 65534;

class InstallationOwnerTest : public ::testing::Test {
 protected:
  TempDir dir;
  const fs::path folder = dir / "installation";
  const fs::path ran = dir / "ran";  // what the installation's programs leave behind when they run
  testing::ScopedEnv home{"HOME", (dir / "home").string()};
  AppContext context;

  void SetUp() override {
    testing::make_installation(folder);
    const std::string mark = "echo \"$0\" >> '" + ran.string() + "'\n";
    write_file(folder / "bin/veskari", "#!/bin/sh\n" + mark, fs::perms(0755));
    write_file(folder / "scripts/sink.py",
               "import sys\nopen('" + ran.string() + "', 'a').write(sys.argv[0] + '\\n')\n"
               "print('{\"sink_path\": \"local/sink\"}')\n");
    fs::create_directories(folder / ".venv/bin");
    fs::create_symlink("/usr/bin/python3", folder / ".venv/bin/python3");
  }

  // Gives `path` (not what a link leads to) to the other account; false when we may not.
  static bool give_away(const fs::path& path) { return ::lchown(path.c_str(), other_account, -1) == 0; }
};

TEST_F(InstallationOwnerTest, AnotherAccountsFolderOrProgramIsRefusedBeforeAnythingRuns) {
  const struct {
    const char* what;
    fs::path owned_by_other;  // relative to the installation
  } cases[] = {
      {"the folder", "."},
      {"the Sink script", "scripts/sink.py"},
      {"the scripts folder", "scripts"},
      {"the command-line tool", "bin/veskari"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path given = (folder / c.owned_by_other).lexically_normal();
    const fs::path named = c.owned_by_other == "." ? folder : given;
    if (!give_away(given)) GTEST_SKIP() << "only root may give a folder to another account";
    const std::string sentence = "Veskari won't run this installation's programs: " + named.string() +
                                 " belongs to another account. Use an installation folder of your own, or make "
                                 "this one yours.";
    for (const char* command : {"sink_status", "process_sink", "open_sink", "start_local_portal", "instance_folders"}) {
      EXPECT_EQ(dispatch(command, Json{{"instancePath", folder.string()}}, context), std::unexpected(sentence))
          << command;
    }
    EXPECT_FALSE(fs::exists(ran)) << testing::read_file(ran);
    ASSERT_EQ(::lchown(given.c_str(), ::geteuid(), -1), 0);
  }
}

// A setup into an installation that is already there runs its programs too (its database
// step, its page build, its apps), and a login retry its script: refused the same way.
TEST_F(InstallationOwnerTest, ASetupIntoAnotherAccountsInstallationIsRefused) {
  if (!give_away(folder)) GTEST_SKIP() << "only root may give a folder to another account";
  const std::string sentence = "Veskari won't run this installation's programs: " + folder.string() +
                               " belongs to another account. Use an installation folder of your own, or make "
                               "this one yours.";
  auto request = testing::home_server_request(folder.string());
  for (const bool local_only : {true, false}) {
    request.local_only = local_only;
    EXPECT_EQ(dispatch("complete_setup", Json{{"request", testing::to_request_json(request)}}, context),
              std::unexpected(sentence))
        << (local_only ? "local only" : "home server");
  }
  EXPECT_EQ(dispatch("retry_server_login", Json{{"request", testing::to_request_json(request)}}, context),
            std::unexpected(sentence));
  EXPECT_FALSE(fs::exists(ran)) << testing::read_file(ran);
}

TEST_F(InstallationOwnerTest, OurOwnInstallationRunsAsBefore) {
  auto status = dispatch("sink_status", Json{{"instancePath", folder.string()}}, context);
  ASSERT_TRUE(status) << status.error();
  EXPECT_NE(testing::read_file(ran).find("sink.py"), std::string::npos);
}

}  // namespace
}  // namespace veskari
