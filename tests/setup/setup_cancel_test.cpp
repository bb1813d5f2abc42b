// A setup that tells its steps and can be stopped: the watched runner (lines as they come,
// the child's whole process group ended on cancel) and complete_setup cancelled during the
// clone (real git), during pip (real pip, stopped while it waits for its package index) and
// after the private folders were made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "core/process.hpp"
#include "setup/complete_setup.hpp"
#include "setup/setup_progress.hpp"
#include "setup_test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::make_installation;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

ProcessSpec bash(std::string script) {
  return ProcessSpec{.program = "/bin/bash", .args = {"-c", std::move(script)}, .working_dir = {}, .input = {}};
}

// Waits (without polling) until process `pid`, which is not our child, has ended.
bool ends_within(pid_t pid, int timeout_ms) {
  UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!fd) return errno == ESRCH;  // already gone and reaped
  pollfd end{fd.get(), POLLIN, 0};
  return ::poll(&end, 1, timeout_ms) == 1;
}

TEST(WatchedChild, ReportsEachLineOfBothOutputsTrimmed) {
  std::vector<std::string> lines;
  ProcessWatch watch;
  watch.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  // A progress counter redraws with carriage returns; blank lines say nothing.
  auto result = run_process(bash("printf 'one\\r  two  \\n\\n'; printf 'err\\n' >&2; printf 'last'"), watch);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->exited_zero());
  std::ranges::sort(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"err", "last", "one", "two"}));
  EXPECT_EQ(result->out, "one\r  two  \n\nlast") << "the output itself is kept as it came";
}

TEST(WatchedChild, CancellingEndsTheChildAndWhatItStarted) {
  Cancellation cancel;
  ProcessWatch watch;
  watch.cancel = &cancel;
  pid_t grandchild = -1;
  // The child starts its own child, says its number, and waits for it: only a signal to the
  // whole group ends both.
  watch.on_line = [&](std::string_view line) {
    grandchild = std::stoi(std::string(line));
    cancel.cancel();
  };
  auto result = run_process(bash("sleep 1000 & echo $!; wait"), watch);
  ASSERT_TRUE(result);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(WIFSIGNALED(result->wait_status));
  EXPECT_EQ(WTERMSIG(result->wait_status), SIGTERM);
  EXPECT_TRUE(ends_within(grandchild, 5000)) << "the child's own child was left running";
}

TEST(WatchedChild, AChildThatIgnoresTheRequestIsKilledAfterTheGracePeriod) {
  Cancellation cancel;
  ProcessWatch watch;
  watch.cancel = &cancel;
  watch.grace = std::chrono::milliseconds(300);
  watch.on_line = [&](std::string_view) { cancel.cancel(); };
  auto result = run_process(bash("trap '' TERM; echo ready; exec sleep 1000"), watch);
  ASSERT_TRUE(result);
  EXPECT_TRUE(WIFSIGNALED(result->wait_status));
  EXPECT_EQ(WTERMSIG(result->wait_status), SIGKILL);
}

TEST(WatchedChild, NothingStartsOnceCancelled) {
  Cancellation cancel;
  cancel.cancel();
  ProcessWatch watch;
  watch.cancel = &cancel;
  auto result = run_process(bash("echo started"), watch);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, ProcessFailure::Stage::Start);
}

// ---------------------------------------------------------------------------------------
// complete_setup, cancelled

// The events of one setup run, and a cancellation the test pulls when it sees one it wants.
struct Recorder {
  Cancellation cancel;
  std::mutex mutex;
  std::vector<OrderedJson> events;
  std::function<bool(const OrderedJson&)> cancel_on;

  SetupProgress progress() {
    return SetupProgress(
        [this](const OrderedJson& event) {
          {
            std::lock_guard lock(mutex);
            events.push_back(event);
          }
          if (cancel_on && cancel_on(event)) cancel.cancel();
        },
        &cancel);
  }
  std::vector<std::string> of_type(std::string_view type) {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["type"] == type) {
        auto copy = e;
        copy.erase("type");
        out.push_back(copy.dump());
      }
    return out;
  }
};

class CancelledSetupTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv home{"HOME", (dir / "home").string()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", (dir / "xdg").string()};
  ScopedEnv user{"USER", "alice"};

  SetupRequest local_request(const fs::path& folder) {
    auto request = testing::home_server_request(folder);
    request.local_only = true;
    return request;
  }
};

TEST_F(CancelledSetupTest, DuringTheCloneTheNewFolderAndItsNewParentsGo) {
  // Real git, cancelled as soon as it says it is cloning.
  const fs::path folder = dir / "home/new/deeper/Veskari";
  fs::create_directories(dir / "home");
  Recorder recorder;
  recorder.cancel_on = [](const OrderedJson& e) { return e["type"] == "line" && e["step"] == "clone"; };
  auto progress = recorder.progress();
  auto answer = complete_setup(local_request(folder), progress);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Setup was cancelled.");
  EXPECT_FALSE(fs::exists(dir / "home/new")) << "parents this run made are removed with the folder";
  EXPECT_TRUE(fs::is_directory(dir / "home")) << "a parent that was there stays";
  const auto plans = recorder.of_type("plan");
  ASSERT_FALSE(plans.empty());
  EXPECT_EQ(plans.front(),
            R"({"steps":[{"id":"clone","label":"Downloading Veskari"},)"
            R"({"id":"python","label":"Creating the Python environment"},)"
            R"({"id":"packages","label":"Installing Python packages"},)"
            R"({"id":"folders","label":"Creating the private folders"},)"
            R"({"id":"database","label":"Creating the database"},)"
            R"({"id":"configuration","label":"Writing the configuration"},)"
            R"({"id":"pages","label":"Generating the portal pages"}]})");
  EXPECT_EQ(recorder.of_type("start"), std::vector<std::string>{R"({"step":"clone"})"});
  EXPECT_EQ(recorder.of_type("end"), std::vector<std::string>{R"({"step":"clone","outcome":"cancelled"})"});
}

// A package index that takes pip's first request and never answers it: the moment pip is
// known to be running, mid-step.
class SilentIndex {
 public:
  explicit SilentIndex(std::function<void()> on_request) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_.get(), 8);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::jthread([this, on_request = std::move(on_request)] {
      UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      on_request();
      char buffer[1024];
      while (::read(client.get(), buffer, sizeof buffer) > 0) {
      }
    });
  }
  ~SilentIndex() { ::shutdown(fd_.get(), SHUT_RDWR); }
  int port() const { return port_; }

 private:
  UniqueFd fd_;
  int port_ = 0;
  std::jthread thread_;
};

TEST_F(CancelledSetupTest, DuringPipAnInstallationThatWasThereIsLeftAsItWas) {
  // An installation without its database: the run resumes at pip. The environment is made
  // the way venv makes one (a link to the system Python and a pyvenv.cfg), seeing the
  // system's pip instead of a copy of its own; the requirements name a package on an index
  // that never answers.
  const fs::path folder = dir / "home/Veskari";
  make_installation(folder, false);
  fs::create_directories(folder / ".venv/bin");
  fs::create_symlink("/usr/bin/python3", folder / ".venv/bin/python3");
  write_file(folder / ".venv/pyvenv.cfg", "home = /usr/bin\ninclude-system-site-packages = true\n");
  Recorder recorder;
  SilentIndex index([&] { recorder.cancel.cancel(); });
  write_file(folder / "requirements.txt",
             "--index-url http://127.0.0.1:" + std::to_string(index.port()) + "/simple\nveskari-needs-this\n");
  ScopedEnv no_config{"PIP_CONFIG_FILE", "/dev/null"};
  auto progress = recorder.progress();
  auto answer = complete_setup(local_request(folder), progress);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Setup was cancelled.");
  EXPECT_TRUE(fs::is_regular_file(folder / "bin/veskari"));
  EXPECT_TRUE(fs::is_regular_file(folder / "requirements.txt"));
  EXPECT_FALSE(fs::exists(folder / "local/db/veskari.sqlite")) << "nothing after pip ran";
  EXPECT_FALSE(fs::exists(dir / "home/veskari-private"));
  EXPECT_EQ(recorder.of_type("end"), std::vector<std::string>{R"({"step":"packages","outcome":"cancelled"})"});
}

TEST_F(CancelledSetupTest, TheSavedPortalAddressAndInstallationArePutBack) {
  // A fully installed folder made by hand, so no program runs before the server check: the
  // run saves the portal address and the installation pointer and is cancelled right after.
  // Both go back to what they were (a file that was not there goes again); the folder,
  // which was there before, stays.
  const fs::path settings = dir / "xdg/veskari/desktop.env";
  const fs::path pointer = dir / "home/.config/veskari/home";
  const fs::path folder = dir / "home/Veskari";
  make_installation(folder);
  ScopedEnv path{"PATH", (dir / "no-programs").string()};
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "files there before" : "no files before");
    fs::remove(settings);
    fs::remove(pointer);
    if (existed) {
      write_file(settings, "SITE_URL=https://before.example/\n");
      write_file(pointer, (dir / "home/Earlier").string());
    }
    Recorder recorder;
    recorder.cancel_on = [](const OrderedJson& e) { return e["type"] == "end" && e["step"] == "configuration"; };
    auto progress = recorder.progress();
    auto answer = complete_setup(testing::home_server_request(folder), progress);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Setup was cancelled.");
    if (existed) {
      EXPECT_EQ(read_file(settings), "SITE_URL=https://before.example/\n");
      EXPECT_EQ(read_file(pointer), (dir / "home/Earlier").string());
    } else {
      EXPECT_FALSE(fs::exists(settings));
      EXPECT_FALSE(fs::exists(pointer));
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "bin/veskari")) << "a folder that was there stays";
  }
}

TEST_F(CancelledSetupTest, AfterThePrivateFoldersTheyGoOnlyWhenThisRunMadeThem) {
  // A whole install with real git, venv, pip (the system's, seen through the environment:
  // nothing to download), the real private-structure script and database, cancelled as the
  // pages step starts. The installation folder the run cloned and filled goes with all it
  // holds; ~/veskari-private goes when the run made it, and stays as it was when the user
  // had it.
  const fs::path bin = dir / "bin";
  write_file(bin / "python3",
             "#!/bin/sh\n"
             "[ \"$1 $2\" = '-m venv' ] || exec /usr/bin/python3 \"$@\"\n"
             "exec /usr/bin/python3 -m venv --without-pip --system-site-packages \"$3\"\n",
             fs::perms(0755));
  ScopedEnv path{"PATH", bin.string() + ":/usr/bin:/bin"};
  ScopedEnv no_config{"PIP_CONFIG_FILE", "/dev/null"};
  ScopedEnv no_version_check{"PIP_DISABLE_PIP_VERSION_CHECK", "1"};
  const fs::path folder = dir / "home/Veskari";
  const fs::path private_root = dir / "home/veskari-private";
  const fs::path pointer = dir / "home/.config/veskari/home";
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "the private folders were there" : "no private folders before");
    fs::remove_all(dir / "home");
    fs::create_directories(dir / "home");
    if (existed) write_file(private_root / "archive/2019/beach.jpg", "photo");
    Recorder recorder;
    recorder.cancel_on = [](const OrderedJson& e) { return e["type"] == "start" && e["step"] == "pages"; };
    auto progress = recorder.progress();
    auto answer = complete_setup(local_request(folder), progress);
    ASSERT_FALSE(answer);
    ASSERT_EQ(answer.error(), "Setup was cancelled.");
    EXPECT_EQ(recorder.of_type("end"), (std::vector<std::string>{R"({"step":"clone","outcome":"done"})",
                                                                  R"({"step":"python","outcome":"done"})",
                                                                  R"({"step":"packages","outcome":"done"})",
                                                                  R"({"step":"folders","outcome":"done"})",
                                                                  R"({"step":"database","outcome":"done"})",
                                                                  R"({"step":"configuration","outcome":"done"})",
                                                                  R"({"step":"pages","outcome":"cancelled"})"}));
    EXPECT_FALSE(fs::exists(folder)) << "the installation folder was left with what the run put in it";
    EXPECT_FALSE(fs::exists(pointer));
    if (existed) {
      EXPECT_EQ(read_file(private_root / "archive/2019/beach.jpg"), "photo");
    } else {
      EXPECT_FALSE(fs::exists(private_root)) << "the private folders this run made were left";
    }
    EXPECT_TRUE(fs::is_directory(dir / "home"));
  }
}

TEST_F(CancelledSetupTest, AnInstallationThatWasThereGetsItsConfigurationBack) {
  // A fully installed folder made by hand, so no program runs: the run writes the
  // configuration and the DNS credentials and is cancelled right after. What was there comes
  // back; what was not (files and their folders) goes.
  ScopedEnv path{"PATH", (dir / "no-programs").string()};
  const struct {
    const char* what;
    std::optional<std::string> site_env;  // nothing: no configuration folder before
    std::optional<std::string> dns_env;   // nothing: no secrets folder before
  } cases[] = {
      {"none before", std::nullopt, std::nullopt},
      {"a configuration without an address", "# mine\nSITE_URL=\n", "OLD_TOKEN=1\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / ("home/Veskari" + std::to_string(++n));
    make_installation(folder);
    if (c.site_env) write_file(folder / "config/site.env", *c.site_env);
    if (c.dns_env) write_file(folder / "secrets/dns_env", *c.dns_env);
    auto request = testing::home_server_request(folder);
    request.dns_env = "TOKEN=new";
    Recorder recorder;
    recorder.cancel_on = [](const OrderedJson& e) { return e["type"] == "end" && e["step"] == "configuration"; };
    auto progress = recorder.progress();
    auto answer = complete_setup(request, progress);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Setup was cancelled.");
    ASSERT_EQ(recorder.of_type("end"), std::vector<std::string>{R"({"step":"configuration","outcome":"done"})"});
    if (c.site_env) {
      EXPECT_EQ(read_file(folder / "config/site.env"), *c.site_env);
      EXPECT_EQ(read_file(folder / "secrets/dns_env"), *c.dns_env);
    } else {
      EXPECT_FALSE(fs::exists(folder / "config"));
      EXPECT_FALSE(fs::exists(folder / "secrets"));
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "local/db/veskari.sqlite")) << "the installation stays";
  }
}

TEST_F(CancelledSetupTest, ASettingsFileThatIsNoRegularFileIsLeftAloneAndNeverWaitedOn) {
  // A local-only run (it does not write the settings file) in a fully installed folder,
  // cancelled after the configuration. Reading a FIFO would wait for a writer that never
  // comes; while the setup is stuck the test plays that writer, so it can end, and fails.
  ScopedEnv path{"PATH", (dir / "no-programs").string()};
  const fs::path settings = dir / "xdg/veskari/desktop.env";
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* what;
    bool link;  // the settings file is a link to the FIFO, else the FIFO itself
  } cases[] = {{"a FIFO", false}, {"a link to a FIFO", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(settings.parent_path());
    fs::remove(settings);
    if (c.link)
      fs::create_symlink(fifo, settings);
    else
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
    const fs::path folder = dir / ("home/Veskari" + std::to_string(++n));
    make_installation(folder);
    Recorder recorder;
    recorder.cancel_on = [](const OrderedJson& e) { return e["type"] == "end" && e["step"] == "configuration"; };
    auto progress = recorder.progress();
    auto setup = std::async(std::launch::async, [&] { return complete_setup(local_request(folder), progress); });
    bool stuck = setup.wait_for(std::chrono::seconds(30)) != std::future_status::ready;
    EXPECT_FALSE(stuck) << "the setup waited on the FIFO";
    while (stuck) {
      // A writer that comes and goes lets a reader waiting on the FIFO go on.
      UniqueFd writer(::open(settings.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      writer.reset();
      stuck = setup.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
    }
    auto answer = setup.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Setup was cancelled.");
    EXPECT_TRUE(fs::is_fifo(settings)) << "left as it was";
    EXPECT_EQ(fs::is_symlink(settings), c.link);
    EXPECT_FALSE(fs::exists(dir / "home/.config/veskari/home")) << "the pointer the run wrote goes";
  }
}

TEST_F(CancelledSetupTest, ThePagesCancelReachesTheRunningSetupThroughTheCommands) {
  // As the shell runs them: the setup on one thread, cancel_setup from another, while the
  // clone (real git) runs. The events the page would hear come out under the kind "setup".
  AppContext context;
  std::mutex mutex;
  std::condition_variable cloning;
  bool clone_started = false;
  std::vector<std::string> kinds;
  context.events.connect([&](std::string_view kind, const OrderedJson& payload) {
    std::lock_guard lock(mutex);
    kinds.emplace_back(kind);
    if (payload["type"] == "start" && payload["step"] == "clone") clone_started = true;
    cloning.notify_all();
  });
  EXPECT_EQ(dispatch("cancel_setup", Json::object(), context), std::string("false")) << "nothing runs yet";

  const fs::path folder = dir / "home/Veskari";
  fs::create_directories(dir / "home");
  std::expected<std::string, std::string> answer;
  std::jthread setup([&] {
    answer = dispatch("complete_setup", Json{{"request", testing::to_request_json(local_request(folder))}}, context);
  });
  {
    std::unique_lock lock(mutex);
    cloning.wait(lock, [&] { return clone_started; });
  }
  EXPECT_EQ(dispatch("cancel_setup", Json::object(), context), std::string("true"));
  setup.join();
  EXPECT_EQ(answer, std::unexpected(std::string("Setup was cancelled.")));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(dispatch("cancel_setup", Json::object(), context), std::string("false")) << "the setup has ended";
  std::lock_guard lock(mutex);
  EXPECT_TRUE(std::ranges::all_of(kinds, [](const std::string& kind) { return kind == "setup"; }));
}

}  // namespace
}  // namespace veskari
