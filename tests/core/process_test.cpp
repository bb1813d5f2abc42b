#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "core/fd.hpp"
#include "core/process.hpp"
#include "server_app/run_command.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The two ways of starting a child, each answering what the child wrote to its standard
// output, or the error number that kept it from starting.
std::expected<std::string, int> output_of_run(const ProcessSpec& spec) {
  auto result = run_process(spec);
  if (!result) return std::unexpected(result.error().error_number);
  return result->out;
}

std::expected<std::string, int> output_of_detached(const ProcessSpec& spec) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  auto pid = spawn_detached(spec, write_end.get());
  write_end.reset();
  if (!pid) return std::unexpected(pid.error());
  // End of file: the child (the only writer left) has ended.
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// For readable comparisons of those answers.
std::string describe(const std::expected<std::string, int>& answer) {
  return answer ? "output [" + *answer + "]" : "error " + std::to_string(answer.error());
}

const struct {
  const char* name;
  std::expected<std::string, int> (*output_of)(const ProcessSpec&);
} starters[] = {{"run_process", output_of_run}, {"spawn_detached", output_of_detached}};

TEST(RunProcess, DrainsBothOutputsOfAChattyChildWithoutBlocking) {
  // Many pipe buffers on each stream, interleaved: a runner that drained one pipe before the
  // other would leave the child blocked on the second one for good.
  auto result = run_process({.program = "/bin/sh",
                             .args = {"-c", "i=0; while [ $i -lt 600 ]; do printf 'o%05d%993s\\n' $i ''; "
                                            "printf 'e%05d%993s\\n' $i '' >&2; i=$((i+1)); done"},
                             .working_dir = {},
                             .input = {}});
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->exited_zero());
  std::string out, err;
  for (int i = 0; i < 600; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "%05d", i);
    out += "o" + std::string(line) + std::string(993, ' ') + "\n";
    err += "e" + std::string(line) + std::string(993, ' ') + "\n";
  }
  ASSERT_EQ(out.size(), 600'000u);
  EXPECT_EQ(result->out.size(), out.size());
  EXPECT_EQ(result->err.size(), err.size());
  EXPECT_TRUE(result->out == out) << "standard output arrived changed";
  EXPECT_TRUE(result->err == err) << "standard error arrived changed";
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

// Folders laid out for the search: a file that may not be run, a folder and a script all
// named "tool", scripts in a working folder, and a shell under another name.
class FindProgramTest : public ::testing::Test {
 protected:
  FindProgramTest() {
    write_file(dir / "plain/tool", "#!/bin/sh\n", fs::perms(0644));
    fs::create_directories(dir / "folder/tool");
    write_file(dir / "script/tool", "#!/bin/sh\necho from-script\n", fs::perms(0755));
    write_file(dir / "work/tool", "#!/bin/sh\n", fs::perms(0755));
    write_file(dir / "work/rel/tool", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directories(dir / "shell");
    fs::create_symlink("/bin/sh", dir / "shell/vsh");
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  TempDir dir;
};

TEST_F(FindProgramTest, FollowsTheSearchRules) {
  // Debian's default folders, the ones confstr(_CS_PATH) gives: "/bin:/usr/bin".
  const struct {
    const char* what;
    std::optional<std::string> search_path;  // nullopt: PATH unset
    std::string program;
    std::optional<std::string> working_dir;
    std::expected<FoundProgram, int> expected;
  } cases[] = {
      {"PATH unset: default folders", std::nullopt, "sh", {}, FoundProgram{"/bin/sh", true}},
      {"PATH empty: default folders", "", "sh", {}, FoundProgram{"/bin/sh", true}},
      {"a set PATH replaces the default folders", at("script"), "sh", {}, std::unexpected(ENOENT)},
      {"the first folder with a runnable file", at("plain") + ":" + at("folder") + ":" + at("script") + ":/bin",
       "tool", {}, FoundProgram{at("script/tool"), false}},
      {"only found where it cannot be run", at("plain") + ":" + at("folder") + ":/nonexistent", "tool", {},
       std::unexpected(EACCES)},
      {"not found", "/nonexistent:" + at("plain"), "veskari-no-such-program", {}, std::unexpected(ENOENT)},
      {"empty name", "/bin", "", {}, std::unexpected(ENOENT)},
      {"a name with '/' is used as it is", std::nullopt, "./no/such/tool", {}, FoundProgram{"./no/such/tool", false}},
      {"an absolute name is used as it is", at("plain"), "/bin/sh", {}, FoundProgram{"/bin/sh", false}},
      {"an empty element is the working folder", "/nonexistent::" + at("script"), "tool", at("work"),
       FoundProgram{at("work/tool"), false}},
      {"a trailing empty element too", at("plain") + ":", "tool", at("work"), FoundProgram{at("work/tool"), false}},
      {"relative folders count from the working folder", "rel", "tool", at("work"),
       FoundProgram{at("work/rel/tool"), false}},
  };
  for (const auto& c : cases) {
    std::optional<fs::path> working_dir;
    if (c.working_dir) working_dir = *c.working_dir;
    const auto found = find_program(c.program, c.search_path, working_dir);
    ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.what;
    if (!found) {
      EXPECT_EQ(found.error(), c.expected.error()) << c.what;
      continue;
    }
    EXPECT_EQ(found->path, c.expected->path) << c.what;
    EXPECT_EQ(found->on_default_path, c.expected->on_default_path) << c.what;
  }
}

TEST_F(FindProgramTest, ChildrenStartFromWhereTheNameIsFound) {
  // What `sh -c 'echo "$0"'` prints is the argv[0] it was given: the name as given, except
  // when found in the default folders, where the child has no PATH to find itself on.
  const struct {
    const char* what;
    std::optional<std::string> path;  // nullopt: PATH unset
    std::string program;
    std::expected<std::string, int> expected;
  } cases[] = {
      {"PATH unset", std::nullopt, "sh", "/bin/sh\n"},
      {"PATH empty", "", "sh", "/bin/sh\n"},
      {"PATH with the folder", at("plain") + ":" + at("shell"), "vsh", "vsh\n"},
      {"PATH with a folder holding a script", at("plain") + ":" + at("script"), "tool", "from-script\n"},
      {"a name with '/'", at("plain"), at("shell/vsh"), at("shell/vsh") + "\n"},
      {"not found", at("shell"), "sh", std::unexpected(ENOENT)},
      {"found where it cannot be run", at("plain"), "tool", std::unexpected(EACCES)},
  };
  for (const auto& starter : starters) {
    for (const auto& c : cases) {
      ScopedEnv path("PATH", c.path);
      const auto output = starter.output_of({.program = c.program, .args = {"-c", "echo \"$0\""}, .working_dir = {},
                                             .input = {}});
      EXPECT_EQ(describe(output), describe(c.expected)) << starter.name << ": " << c.what;
    }
  }
}

TEST(StartWithoutPath, PythonFindsItself) {
  // Python works out where it lives from argv[0] and PATH; a venv cannot be made otherwise.
  if (!find_program("python3", std::nullopt)) GTEST_SKIP() << "no python3 in the default folders";
  for (const char* path : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv unset("PATH", path ? std::optional<std::string>(path) : std::nullopt);
    for (const auto& starter : starters) {
      const auto output = starter.output_of(
          {.program = "python3", .args = {"-c", "import sys; print(sys.executable)"}, .working_dir = {}, .input = {}});
      ASSERT_TRUE(output) << starter.name << ": " << describe(output);
      EXPECT_TRUE(output->starts_with("/") && output->ends_with("/python3\n")) << starter.name << ": " << *output;
    }
  }
}

TEST(ChildDescriptors, AChildGetsOnlyItsStandardStreams) {
  // A descriptor some library opened without close-on-exec must not reach our children.
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);
  ASSERT_EQ(::fcntl(stray.get(), F_GETFD) & FD_CLOEXEC, 0);
  // ":" at the end keeps the shell from turning itself into ls, whose own listing would count.
  for (const auto& starter : starters) {
    const auto output =
        starter.output_of({.program = "/bin/sh", .args = {"-c", "ls /proc/$$/fd; :"}, .working_dir = {}, .input = {}});
    EXPECT_EQ(describe(output), describe("0\n1\n2\n"))
        << starter.name << " (descriptor " << stray.get() << " was open)";
  }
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
