// Failures of git, python, pip and the file system keep the tool's own message and add the
// cause where it can be known; a cause that lies with the chosen folder is said to be the
// folder's, so the page can show it beside the folder field.
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <vector>

#include "core/build_config.hpp"
#include "core/translation.hpp"
#include "server_app/run_command.hpp"
#include "setup/complete_setup.hpp"
#include "setup_test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(RunCauses, NamedFromWhatTheToolsPrint) {
  const struct {
    const char* err;
    RunCause cause;
  } cases[] = {
      {"fatal: unable to access 'https://example.org/v.git/': Could not resolve host: example.org", RunCause::Network},
      {"ERROR: Could not find a version that satisfies the requirement x (from versions: none)\n"
       "WARNING: Retrying ... Failed to establish a new connection: [Errno -3] Temporary failure in name resolution",
       RunCause::Network},
      {"fatal: could not create work tree dir '/proc/veskari': No such file or directory", RunCause::NotWritable},
      {"fatal: could not create leading directories of '/ro/v': Read-only file system", RunCause::NotWritable},
      {"error: could not write config file /home/a/V/.git/config: No space left on device", RunCause::DiskFull},
      {"fatal: destination path 'V' already exists and is not an empty directory.", RunCause::NotEmpty},
      {"The virtual environment was not created successfully because ensurepip is not\navailable.  On Debian/Ubuntu "
       "systems, you need to install the python3-venv\npackage",
       RunCause::NoVenv},
      {"ERROR: No matching distribution found for nothing-like-this", RunCause::None},
      {"", RunCause::None},
  };
  for (const auto& c : cases) EXPECT_EQ(run_failure_cause(c.err), c.cause) << c.err;
  EXPECT_EQ(os_error_cause(EACCES), RunCause::NotWritable);
  EXPECT_EQ(os_error_cause(ENOSPC), RunCause::DiskFull);
  EXPECT_EQ(os_error_cause(EEXIST), RunCause::None);
  EXPECT_TRUE(is_folder_cause(RunCause::NotEmpty));
  EXPECT_FALSE(is_folder_cause(RunCause::Network));
}

TEST(RunCauses, AFolderGitCannotCreateIsTheFoldersProblem) {
  // Real git, asked to clone into a folder of /proc, where nothing can be created.
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  auto request = testing::home_server_request("/proc/veskari-test-folder");
  request.local_only = true;
  std::vector<std::string> events;
  SetupProgress progress([&](const OrderedJson& event) {
    if (event["type"] == "problem" || event["type"] == "end") events.push_back(event.dump());
  });
  auto answer = complete_setup(request, progress);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "fatal: could not create work tree dir '/proc/veskari-test-folder': No such file or directory The folder "
            "is not writable: choose one inside your home directory.");
  EXPECT_EQ(events, (std::vector<std::string>{R"({"type":"end","step":"clone","outcome":"failed"})",
                                              R"({"type":"problem","field":"instancePath"})"}));
}

// In a Spanish desktop the setup's own sentence is Spanish, and the cause is still found:
// git (translated on Debian) is asked for its messages in English, the words it is read by.
TEST(RunCauses, ACauseIsFoundAndSaidInTheDesktopsLanguage) {
  if (!std::setlocale(LC_ALL, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 is not installed (scripts/install-deps.sh test)";
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv all{"LC_ALL", "es_ES.UTF-8"};
  ScopedEnv language{"LANGUAGE", std::nullopt};
  use_translations(locale_dir_for(std::string(VESKARI_BINARY_DIR) + "/bin/veskari-desktop"));
  auto request = testing::home_server_request("/proc/veskari-test-folder");
  request.local_only = true;
  std::vector<std::string> events;
  SetupProgress progress([&](const OrderedJson& event) {
    if (event["type"] == "problem") events.push_back(event.dump());
  });
  auto answer = complete_setup(request, progress);
  std::setlocale(LC_ALL, "C");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            "fatal: could not create work tree dir '/proc/veskari-test-folder': No such file or directory No se "
            "puede escribir en la carpeta: elige una dentro de tu carpeta personal.");
  EXPECT_EQ(events, (std::vector<std::string>{R"({"type":"problem","field":"instancePath"})"}));
}

TEST(RunCauses, ARepositoryThatIsNotThereIsNamed) {
  // Real git, its repository address turned (by git's own configuration, from the
  // environment) into a folder that does not exist: what a build whose stand-in repository
  // was never made meets.
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  const std::string address = build::repository_url;
  const std::string missing = (dir / "no-such-repository.git").string();
  ScopedEnv count{"GIT_CONFIG_COUNT", "1"};
  ScopedEnv key{"GIT_CONFIG_KEY_0", "url." + missing + ".insteadOf"};
  ScopedEnv value{"GIT_CONFIG_VALUE_0", address};
  auto request = testing::home_server_request((dir / "Veskari").string());
  request.local_only = true;
  SetupProgress progress;
  auto answer = complete_setup(request, progress);
  ASSERT_FALSE(answer);
  // git's own lines follow, as git wrote them.
  const std::string said = "Could not find the Veskari repository at " + address + ".\n";
  EXPECT_TRUE(answer.error().starts_with(said)) << answer.error();
  EXPECT_NE(answer.error().find("fatal: "), std::string::npos) << answer.error();
  EXPECT_NE(answer.error().find(missing), std::string::npos) << answer.error();
}

}  // namespace
}  // namespace veskari
