// The local portal's pages built again after imports: when, how often, what a failure says,
// and a running portal serving the new pages. The installation's tool here is a small script
// of the test's that writes the start page and, where a case needs it, waits on a FIFO for
// the test to let it finish: the order of builds is the thing under test. The real tool's
// build after a real import is walked in the run-path test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/command_table.hpp"
#include "commands/portal_pages.hpp"
#include "http/http_client.hpp"
#include "http/local_portal.hpp"
#include "support/test_support.hpp"

namespace veskari {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// What the building thread reported, for the test thread to wait on.
class Reports {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++started_;
    changed_.notify_all();
  }
  void finished(const std::expected<void, std::string>& outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome ? std::string() : outcome.error());
    changed_.notify_all();
  }
  // Waits (a generous bound turns a hang into a failure) until `n` builds started / finished.
  bool wait_started(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_ >= n; });
  }
  bool wait_finished(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return outcomes_.size() >= n; });
  }
  std::vector<std::string> outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  int started_count() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int started_ = 0;
  std::vector<std::string> outcomes_;
};

class PortalPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::canonical(root_.path()) / "veskari";
    testing::make_installation(folder_);
    gate_ = root_.path() / "gate";
    // Counts its runs; waits on the gate when there is one; fails when asked to.
    write_file(folder_ / "bin/veskari",
               "#!/bin/sh\n"
               "here=$(dirname \"$0\")/..\n"
               "echo run >> \"$here/runs\"\n"
               "[ -p '" + gate_.string() + "' ] && read line < '" + gate_.string() + "'\n"
               "if [ -e \"$here/fail\" ]; then echo 'the pages could not be written' >&2; exit 1; fi\n"
               "mkdir -p \"$here/build/new/journey\"\n"
               "echo \"built $(wc -l < \"$here/runs\")\" > \"$here/build/new/index.html\"\n"
               "echo journey > \"$here/build/new/journey/index.html\"\n"
               "rm -rf \"$here/build/old\"; [ -d \"$here/build/site\" ] && mv \"$here/build/site\" \"$here/build/old\"\n"
               "mv \"$here/build/new\" \"$here/build/site\"\n",
               fs::perms(0755));
    pages_.on_started([this](const fs::path& installation) {
      EXPECT_EQ(installation, folder_);
      reports_.started();
    });
    pages_.on_finished([this](const fs::path&, const std::expected<void, std::string>& outcome) {
      reports_.finished(outcome);
    });
  }

  int runs() const {
    std::ifstream in(folder_ / "runs");
    int count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count;
  }
  void make_gate() const { ASSERT_EQ(::mkfifo(gate_.c_str(), 0600), 0); }
  // Lets one waiting build go on.
  void open_gate() const {
    std::ofstream(gate_) << "go\n";
  }

  TempDir root_;
  fs::path folder_;
  fs::path gate_;
  Reports reports_;
  PortalPages pages_;
};

// A child of the test that runs until its input closes, and the descriptor that says it ended.
struct Worker {
  pid_t pid = -1;
  UniqueFd input;
  UniqueFd ended;
};

Worker start_worker() {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[0], 0);
    ::execlp("cat", "cat", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  Worker worker;
  worker.pid = pid;
  worker.input = UniqueFd(pipe_fds[1]);
  worker.ended = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  return worker;
}

TEST_F(PortalPagesTest, BuildsOnceTheWorkerHasEnded) {
  Worker worker = start_worker();
  ASSERT_TRUE(worker.ended);
  pages_.follow_import(folder_, std::move(worker.ended));
  EXPECT_TRUE(pages_.state(folder_).error.empty());
  EXPECT_FALSE(pages_built_at(folder_));
  EXPECT_EQ(runs(), 0) << "nothing is built while the worker runs";

  worker.input.reset();  // the worker ends
  ASSERT_EQ(::waitpid(worker.pid, nullptr, 0), worker.pid);
  ASSERT_TRUE(reports_.wait_finished(1));
  EXPECT_EQ(reports_.outcomes(), std::vector<std::string>{""});
  EXPECT_EQ(runs(), 1);
  EXPECT_TRUE(pages_built_at(folder_));
  EXPECT_FALSE(pages_.state(folder_).building);
}

TEST_F(PortalPagesTest, AWorkerThatCannotBeWatchedCountsAsEnded) {
  pages_.follow_import(folder_, UniqueFd());
  ASSERT_TRUE(reports_.wait_finished(1));
  EXPECT_EQ(runs(), 1);
}

TEST_F(PortalPagesTest, RequestsDuringABuildComeToOneMore) {
  make_gate();
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_started(1));
  EXPECT_TRUE(pages_.state(folder_).building);
  for (int i = 0; i < 3; ++i) pages_.rebuild(folder_);
  pages_.follow_import(folder_, UniqueFd());
  open_gate();
  ASSERT_TRUE(reports_.wait_started(2));
  open_gate();
  ASSERT_TRUE(reports_.wait_finished(2));
  // Nothing more comes: a third build would have to get through the gate, which stays shut;
  // stop() below would end it, and the runs file would name it.
  pages_.stop();
  EXPECT_EQ(runs(), 2);
  EXPECT_EQ(reports_.started_count(), 2);
}

TEST_F(PortalPagesTest, AFailedBuildIsKeptUntilAGoodOne) {
  write_file(folder_ / "fail", "");
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_finished(1));
  EXPECT_EQ(reports_.outcomes(), std::vector<std::string>{"the pages could not be written"});
  EXPECT_EQ(pages_.state(folder_).error, "the pages could not be written");

  fs::remove(folder_ / "fail");
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_finished(2));
  EXPECT_EQ(pages_.state(folder_).error, "");
}

TEST_F(PortalPagesTest, StoppingEndsARunningBuild) {
  make_gate();
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_started(1));
  pages_.stop();  // returns only once the tool has been ended and the thread has finished
  EXPECT_TRUE(reports_.outcomes().empty()) << "a stopped build reports nothing";
  pages_.rebuild(folder_);
  EXPECT_FALSE(pages_.state(folder_).building) << "nothing starts after a stop";
}

TEST_F(PortalPagesTest, ARunningLocalPortalServesTheNewPages) {
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_finished(1));
  LocalPortals portals;
  auto url = start_local_portal(portals, folder_.string());
  ASSERT_TRUE(url) << url.error();
  const unsigned port = testing::port_of(*url);
  EXPECT_EQ(testing::get(port, "/").body, "built 1\n");

  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_finished(2));
  // The folder it opened was swapped out: until told, it serves what it opened.
  EXPECT_EQ(testing::get(port, "/").body, "built 1\n");
  EXPECT_EQ(refresh_local_portal(portals, folder_), *url);
  EXPECT_EQ(testing::get(port, "/").body, "built 2\n");
  EXPECT_EQ(refresh_local_portal(portals, root_.path() / "another"), std::nullopt);

  // A build made elsewhere (a terminal's "veskari build") is picked up when the portal is
  // asked for again.
  pages_.rebuild(folder_);
  ASSERT_TRUE(reports_.wait_finished(3));
  EXPECT_EQ(start_local_portal(portals, folder_.string()), *url);
  EXPECT_EQ(testing::get(port, "/").body, "built 3\n");
}

TEST(LocalOnlyInstallation, FromItsSiteConfiguration) {
  TempDir root;
  const struct {
    const char* site_env;  // nullptr: no file
    bool local_only;
  } cases[] = {
      {"LOCAL_MODE=1\nSITE_URL=\n", true},
      {"LOCAL_MODE=1\n", true},
      {"LOCAL_MODE=1\nSITE_URL=https://archive.example/\n", false},
      {"LOCAL_MODE=0\n", false},
      {"SITE_URL=\n", false},
      {nullptr, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const fs::path folder = root.path() / std::to_string(i++);
    testing::make_installation(folder);
    if (c.site_env) write_file(folder / "config/site.env", c.site_env);
    EXPECT_EQ(is_local_only_installation(folder), c.local_only) << (c.site_env ? c.site_env : "(none)");
  }
}

// Through the commands, as the page asks: the state, a rebuild on request, and the events
// that narrate it.
TEST_F(PortalPagesTest, TheCommandsAnswerTheStateAndNarrate) {
  AppContext context;
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Json> events;
  context.events.connect([&](std::string_view kind, const OrderedJson& payload) {
    if (kind != "portal-pages") return;
    std::lock_guard lock(mutex);
    events.push_back(Json::parse(payload.dump()));
    arrived.notify_all();
  });
  const Json args{{"instancePath", folder_.string()}};
  auto before = dispatch("portal_pages", args, context);
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(*before, R"({"builtAt":null,"building":false,"error":null})");

  ASSERT_TRUE(dispatch("rebuild_portal_pages", args, context));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() >= 2; }));
  }
  context.events.disconnect();
  EXPECT_EQ(events[0]["type"], "started");
  EXPECT_EQ(events[0]["instancePath"], folder_.string());
  EXPECT_EQ(events[0]["building"], true);
  EXPECT_EQ(events[1]["type"], "finished");
  EXPECT_EQ(events[1]["building"], false);
  EXPECT_TRUE(events[1]["error"].is_null());
  const Json after = Json::parse(*dispatch("portal_pages", args, context));
  EXPECT_EQ(after["builtAt"], *pages_built_at(folder_));
  EXPECT_EQ(after["building"], false);
  EXPECT_FALSE(dispatch("portal_pages", Json{{"instancePath", (root_.path() / "nowhere").string()}}, context));
  EXPECT_FALSE(dispatch("rebuild_portal_pages", Json{{"instancePath", (root_.path() / "nowhere").string()}}, context));
}

}  // namespace
}  // namespace veskari
