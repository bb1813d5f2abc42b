#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <utility>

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

// ---------------------------------------------------------------------------------------
// Cancelling a watched child

using namespace std::chrono_literals;

// Long enough for anything that is going to end; only a fault makes a test wait this long.
constexpr auto hang_limit = 30s;

// A FIFO a child writes to and the test reads. Its read end is open before the child starts,
// so a child opening it to write never blocks. Since the test holds no write end, end of file
// (after a writer came) means every process holding one has ended: a wait on the processes
// themselves, whether or not they are our children.
class Fifo {
 public:
  explicit Fifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) == 0) fd_.reset(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return static_cast<bool>(fd_); }
  // A write end of the test's own: while it is held, a writer has come, so end of file after
  // it is closed means every other writer has ended too, even when none ever opened the FIFO.
  UniqueFd writer() const { return UniqueFd(::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)); }

  // Everything written up to the end of file; nothing when the writers are still there
  // after `limit`.
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit) { return read(limit, false); }
  // The first line not read yet (without its line feed); nothing when none came within
  // `limit`.
  std::optional<std::string> read_line(std::chrono::milliseconds limit) { return read(limit, true); }

 private:
  std::optional<std::string> read(std::chrono::milliseconds limit, bool line_only) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (line_only) {
        if (const auto end = text_.find('\n'); end != std::string::npos) {
          std::string line = text_.substr(0, end);
          text_.erase(0, end + 1);
          return line;
        }
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Linux reports no hang-up on a FIFO before its first writer came, so this waits for
      // the writers' bytes or their end.
      pollfd ready{fd_.get(), POLLIN, 0};
      const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      char buffer[256];
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      if (got > 0) {
        text_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (line_only) return std::nullopt;
      return std::exchange(text_, {});
    }
  }

  std::filesystem::path path_;
  UniqueFd fd_;
  std::string text_;
};

// Runs `script` in bash, watched, on another thread, with a FIFO's path as its argument
// ($1), and cancels it once the script has written the number of the child's process group
// (the child's own, $$) on a line there. Whatever else the script writes stays in the FIFO
// for the test.
struct CancelledRun {
  // The child's wait status; nothing when the run was still going hang_limit after the
  // cancellation (its group is then killed, so the test can go on).
  std::optional<int> status;
  pid_t group = -1;
};

CancelledRun cancelled_run(const std::string& script, Fifo& fifo, std::chrono::milliseconds grace) {
  Cancellation cancel;
  ProcessWatch watch;
  watch.cancel = &cancel;
  watch.grace = grace;
  const ProcessSpec spec{.program = "/bin/bash", .args = {"-c", script, "bash", fifo.path().string()},
                         .working_dir = {}, .input = {}};
  auto run = std::async(std::launch::async, [&] { return run_process(spec, watch); });
  CancelledRun answer;
  if (const auto group = fifo.read_line(hang_limit)) answer.group = std::stoi(*group);
  cancel.cancel();
  if (run.wait_for(hang_limit) != std::future_status::ready) {
    if (answer.group > 0) ::kill(-answer.group, SIGKILL);
    run.wait();
    return answer;
  }
  if (auto result = run.get()) answer.status = result->wait_status;
  return answer;
}

TEST(CancelWatchedChild, EveryProcessTheChildStartedIsAskedToStopThenKilled) {
  // The child starts a grandchild that holds none of our pipes, only the FIFO's write end
  // (the child closes its own copy), and waits for it. A grandchild that listens is asked to
  // stop with SIGTERM like the child, and says it heard; one that does not listen is killed
  // at the end of the grace period, though the child ended long before. The grandchild is
  // ready once everything it runs is running with its final signal handling: the one that
  // listens has set its trap and its own background process says so after its exec (a copy
  // of the subshell between fork and exec would still run the trap, and say it twice).
  const struct {
    const char* what;
    const char* grandchild;  // a bash subshell with the FIFO as descriptor 3
    std::chrono::milliseconds grace;
    const char* heard;  // what it writes after being ready
  } cases[] = {
      {"it listens",
       "trap 'echo term >&3; exit 0' TERM; bash -c 'echo \"$1\" >&3; exec sleep 1000' bash $$ & wait",
       hang_limit, "term\n"},
      {"it ignores the request", "trap '' TERM; echo $$ >&3; exec sleep 1000", 200ms, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Fifo fifo(dir / "fifo");
    ASSERT_TRUE(fifo.is_open());
    const std::string script =
        "exec 3>\"$1\"; ( " + std::string(c.grandchild) + " ) </dev/null >/dev/null 2>&1 & exec 3>&-; wait";
    const auto run = cancelled_run(script, fifo, c.grace);
    ASSERT_TRUE(run.status);
    EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGTERM)
        << "the child was asked to stop, status " << *run.status;
    const auto heard = fifo.read_to_end(hang_limit);
    EXPECT_EQ(heard, std::optional<std::string>(c.heard))
        << "nullopt: the child's own child was left running; \"\": it was killed without being asked to stop";
    // It still holds the FIFO, so its group is still there.
    if (!heard && run.group > 0) ::kill(-run.group, SIGKILL);
  }
}

TEST(CancelWatchedChild, AChildThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  // Each child ignores SIGTERM, and so does its own child; they differ in what holds our
  // pipes when the grace period ends.
  const struct {
    const char* what;
    const char* script;
  } cases[] = {
      {"it keeps its outputs open", "trap '' TERM; echo $$ > \"$1\"; exec sleep 1000"},
      {"it closes its outputs when asked to stop",
       "trap '' TERM; sleep 1000 </dev/null >/dev/null 2>&1 & trap 'exec >/dev/null 2>&1' TERM; "
       "echo $$ > \"$1\"; while :; do wait; done"},
      {"it closed its outputs before", "trap '' TERM; exec >/dev/null 2>&1; echo $$ > \"$1\"; exec sleep 1000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Fifo fifo(dir / "fifo");
    ASSERT_TRUE(fifo.is_open());
    const auto run = cancelled_run(c.script, fifo, 200ms);
    if (!run.status) {
      ADD_FAILURE() << "the child was still running after the cancellation";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGKILL) << "status " << *run.status;
  }
}

TEST(CancelWatchedChild, AChildThatClosedItsOutputsIsStillAskedToStop) {
  // Sending its outputs to a log must not take a child out of reach of the cancellation.
  TempDir dir;
  Fifo fifo(dir / "fifo");
  ASSERT_TRUE(fifo.is_open());
  const auto run = cancelled_run("exec >/dev/null 2>&1; echo $$ > \"$1\"; exec sleep 1000", fifo, hang_limit);
  ASSERT_TRUE(run.status) << "the child was still running after the cancellation";
  EXPECT_TRUE(WIFSIGNALED(*run.status) && WTERMSIG(*run.status) == SIGTERM) << "status " << *run.status;
}

// ---------------------------------------------------------------------------------------
// Time limits, and the stop of a thread's children

TEST(ChildTimeLimit, AChildPastItsLimitIsEndedWithWhatItStartedAndTheRunSaysSo) {
  // Each child keeps the FIFO open in a process of its own that never ends by itself; once
  // the run has answered, none of them may be left.
  const struct {
    const char* what;
    const char* script;
    bool watched;  // with a watch whose grace period is short, as the setup's are not
  } cases[] = {
      {"it hangs", "exec 3>\"$1\"; sleep 1000 & exec sleep 1000", false},
      {"it closed its outputs", "exec 3>\"$1\" >/dev/null 2>&1; sleep 1000 & exec sleep 1000", false},
      {"it ignores the request", "trap '' TERM; exec 3>\"$1\"; sleep 1000 & exec sleep 1000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Fifo fifo(dir / "fifo");
    ASSERT_TRUE(fifo.is_open());
    UniqueFd ours = fifo.writer();
    ASSERT_TRUE(ours);
    const ProcessSpec spec{.program = "/bin/bash", .args = {"-c", c.script, "bash", fifo.path().string()},
                           .working_dir = {}, .input = {}, .time_limit = 300ms};
    ProcessWatch watch;
    watch.grace = 200ms;
    auto run = std::async(std::launch::async, [&] { return c.watched ? run_process(spec, watch) : run_process(spec); });
    ASSERT_EQ(run.wait_for(hang_limit), std::future_status::ready) << "the run outlived its limit";
    const auto result = run.get();
    ASSERT_FALSE(result) << "status " << result->wait_status;
    EXPECT_EQ(result.error().stage, ProcessFailure::Stage::TimedOut);
    EXPECT_EQ(result.error().error_number, ETIMEDOUT);
    ours.reset();
    EXPECT_EQ(fifo.read_to_end(hang_limit), std::optional<std::string>("")) << "something the child started is left";
  }
}

TEST(ChildTimeLimit, AChildThatEndsInTimeAnswersAsAlways) {
  auto result = run_process({.program = "/bin/sh", .args = {"-c", "cat; echo err >&2; exit 3"}, .working_dir = {},
                             .input = "in", .time_limit = hang_limit});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "in");
  EXPECT_EQ(result->err, "err\n");
  EXPECT_TRUE(WIFEXITED(result->wait_status) && WEXITSTATUS(result->wait_status) == 3);
}

TEST(ChildStop, StoppingAThreadsChildrenEndsTheRunningOneAndStartsNoOther) {
  // As a command thread's queue closes: its child hangs, with no limit of its own.
  TempDir dir;
  Fifo fifo(dir / "fifo");
  ASSERT_TRUE(fifo.is_open());
  Cancellation stop;
  const ProcessSpec hanging{.program = "/bin/bash",
                            .args = {"-c", "exec 3>\"$1\"; echo $$ >&3; sleep 1000 & exec sleep 1000", "bash",
                                     fifo.path().string()},
                            .working_dir = {}, .input = {}, .time_limit = std::nullopt};
  const ProcessSpec next{.program = "/bin/true", .args = {}, .working_dir = {}, .input = {}};
  auto runs = std::async(std::launch::async, [&] {
    const ChildStopScope scope(stop);
    auto first = run_process(hanging);
    return std::pair{std::move(first), run_process(next)};
  });
  const auto group = fifo.read_line(hang_limit);
  ASSERT_TRUE(group) << "the child did not start";
  stop.cancel();
  if (runs.wait_for(hang_limit) != std::future_status::ready) {
    ::kill(-std::stoi(*group), SIGKILL);
    FAIL() << "the child was not ended";
  }
  const auto [first, second] = runs.get();
  ASSERT_TRUE(first);
  EXPECT_TRUE(WIFSIGNALED(first->wait_status) && WTERMSIG(first->wait_status) == SIGTERM)
      << "status " << first->wait_status;
  EXPECT_EQ(fifo.read_to_end(hang_limit), std::optional<std::string>("")) << "something the child started is left";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().stage, ProcessFailure::Stage::Start);
  EXPECT_EQ(second.error().error_number, ECANCELED);
  // Another thread's children are not its business.
  EXPECT_TRUE(run_process(next));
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
