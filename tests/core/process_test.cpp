#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/process.hpp"
#include "server_app/run_command.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

using testing::TempDir;
using testing::write_file;

TEST(RunProcess, DrainsBothOutputsOfAChattyChildWithoutBlocking) {
  // Far more than a pipe buffer on both streams, interleaved.
  auto result = run_process({.program = "/bin/sh",
                             .args = {"-c", "i=0; while [ $i -lt 2000 ]; do echo 'out line of some length'; "
                                            "echo 'err line of some length' >&2; i=$((i+1)); done"},
                             .working_dir = {},
                             .input = {}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->exited_zero());
  EXPECT_EQ(result->out.size(), 2000u * 24);
  EXPECT_EQ(result->err.size(), 2000u * 24);
}

TEST(RunProcess, FeedsInputAndRunsInTheGivenFolder) {
  TempDir dir;
  auto result = run_process({.program = "/bin/sh", .args = {"-c", "pwd; cat"}, .working_dir = dir.path(),
                             .input = std::string(300000, 'x')});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, std::filesystem::canonical(dir.path()).string() + "\n" + std::string(300000, 'x'));
}

TEST(RunProcess, ChildThatIgnoresItsInputDoesNotHurtUs) {
  auto result = run_process({.program = "/bin/true", .args = {}, .working_dir = {}, .input = std::string(1 << 20, 'x')});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->exited_zero());
}

TEST(RunProcess, StartFailureCarriesTheOsError) {
  auto result = run_process({.program = "veskari-no-such-program", .args = {}, .working_dir = {}, .input = {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, ProcessFailure::Stage::Start);
  EXPECT_EQ(result.error().error_number, ENOENT);
}

class RunCommandTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string script(std::string_view body) {
    auto path = dir / ("s" + std::to_string(++count_));
    write_file(path, "#!/bin/sh\n" + std::string(body) + "\n", std::filesystem::perms(0755));
    return path.string();
  }

 private:
  int count_ = 0;
};

TEST_F(RunCommandTest, FailureTexts) {
  const struct {
    std::string body;
    std::string expected;  // empty: success
  } cases[] = {
      {"exit 0", ""},
      {"echo noise; echo warning >&2; exit 0", ""},
      {"printf '  pip failed: no network \\n\\n' >&2; exit 1", "pip failed: no network"},
      {"printf ' \\n\\t' >&2; exit 2", "{program} stopped before Veskari was ready."},
      {"echo only-stdout; exit 1", "{program} stopped before Veskari was ready."},
      {"printf 'bad \\377 byte' >&2; exit 1", "bad \xef\xbf\xbd byte"},
      {"kill -9 $$", "{program} stopped before Veskari was ready."},
  };
  for (const auto& c : cases) {
    const auto program = script(c.body);
    auto result = run_command(program, {"arg"});
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.body;
      continue;
    }
    ASSERT_FALSE(result) << c.body;
    std::string expected = c.expected;
    if (auto at = expected.find("{program}"); at != std::string::npos) expected.replace(at, 9, program);
    EXPECT_EQ(result.error(), expected) << c.body;
  }
}

TEST_F(RunCommandTest, MissingProgramCannotStart) {
  auto result = run_command("veskari-no-such-program", {"x"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not start veskari-no-such-program: No such file or directory (os error 2)");
}

TEST_F(RunCommandTest, ArgumentsArriveUnchangedWithEmptyInputAndInheritedEnvironment) {
  const auto out = dir / "seen";
  testing::ScopedEnv env("VESKARI_TEST_MARK", "inherited");
  const auto program = script("for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + out.string() +
                              "'; printf '%s' \"$VESKARI_TEST_MARK\" >> '" + out.string() +
                              "'; cat >> '" + out.string() + "'");
  ASSERT_TRUE(run_command(program, {"", " two words ", "~", "-x", "$HOME", "'q'"}));
  EXPECT_EQ(testing::read_file(out), "[][ two words ][~][-x][$HOME]['q']inherited");
}

TEST_F(RunCommandTest, InstancePythonNeedsARegularFile) {
  EXPECT_EQ(instance_python(dir.path()).error(), "Veskari's local Python environment is missing.");
  std::filesystem::create_directories(dir / ".venv/bin/python3");  // a folder does not count
  EXPECT_FALSE(instance_python(dir.path()));
  std::filesystem::remove(dir / ".venv/bin/python3");
  std::filesystem::create_symlink("/usr/bin/python3", dir / ".venv/bin/python3");
  ASSERT_TRUE(instance_python(dir.path()));
  EXPECT_EQ(*instance_python(dir.path()), dir / ".venv/bin/python3");
}

}  // namespace
}  // namespace veskari
