// The kept Sink snapshot: real files in real folders, real inotify, real child processes.
// Runs of the Sink script are counted by the installation's interpreter: .venv/bin/python3
// is a small shell script that writes the subcommand to a log outside the installation and
// then runs the real python3 on the script (the scripted fixture, or the stand-in server
// application's own sink.py).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "commands/handed_over_files.hpp"
#include "sink/sink.hpp"
#include "sink/sink_snapshots.hpp"
#include "sink_fixture.hpp"

namespace veskari {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using std::chrono::seconds;

// Makes the interpreter of `inst` log every run of a subcommand to `log`, one line each.
void count_runs(const SinkInstallation& inst, const fs::path& log) {
  const auto python = inst / ".venv/bin/python3";
  fs::remove(python);
  write_file(python, "#!/bin/sh\nprintf '%s\\n' \"$2\" >> '" + log.string() + "'\nexec /usr/bin/python3 \"$@\"\n",
             fs::perms(0755));
}

std::size_t lines_of(const fs::path& log, std::string_view subcommand) {
  std::istringstream lines(read_file(log));
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line == subcommand;
  return count;
}

// What "status" prints with nothing to do, naming `sink` as the Sink.
Json idle_status(const fs::path& sink) {
  return Json{{"sink_path", sink.string()},
              {"summary", {{"batches", 0}, {"queued", 0}, {"running", 0}}},
              {"jobs", Json::array()},
              {"worker_running", false},
              {"worker_error", ""}};
}

class SinkSnapshotsTest : public ::testing::Test {
 protected:
  SinkInstallation inst;
  fs::path log = inst.scratch("runs.log");
  fs::path sink = inst / "local/sink";
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
  SinkSnapshots snapshots{seconds(30), [this] { return now; }};

  void SetUp() override {
    count_runs(inst, log);
    fs::create_directories(sink);
    answer(idle_status(sink));
  }

  // "status" prints `status` from its next run on.
  void answer(const Json& status) { inst.use_scripted(Json{{"status", {{"stdout", status.dump()}}}}); }

  std::size_t status_runs() const { return lines_of(log, "status"); }

  // How many times one call ran the script; the call must succeed.
  std::size_t runs_of_one_call(SinkSnapshots& kept, const fs::path& installation) {
    const auto before = status_runs();
    auto snapshot = kept.status(installation);
    EXPECT_TRUE(snapshot) << snapshot.error();
    return status_runs() - before;
  }
  std::size_t runs_of_one_call() { return runs_of_one_call(snapshots, inst.folder()); }

  // Calls until one is answered from the snapshot; the first call of an installation runs
  // the script, and so does the second, since only the first told where the Sink is.
  void settle() {
    for (int i = 0; i < 3; ++i)
      if (runs_of_one_call() == 0) return;
    ADD_FAILURE() << "the script still runs on every call";
  }
};

TEST_F(SinkSnapshotsTest, UnchangedStateIsAnsweredFromTheSnapshot) {
  EXPECT_EQ(runs_of_one_call(), 1u) << "nothing kept yet";
  EXPECT_EQ(runs_of_one_call(), 1u) << "the Sink was not watched while the first run read it";
  const auto kept = snapshots.status(inst.folder());
  ASSERT_TRUE(kept);
  for (int i = 0; i < 5; ++i) {
    const auto before = status_runs();
    const auto again = snapshots.status(inst.folder());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *kept);
    EXPECT_EQ(status_runs(), before);
  }
  EXPECT_EQ(to_compact_text(*kept), to_compact_text(to_ordered(idle_status(sink))));
}

TEST_F(SinkSnapshotsTest, AChangeMakesTheNextCallRunTheScriptOnce) {
  settle();
  const auto state = inst / "local/state";
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"a file put into the Sink", [&] { write_file(sink / "photo.jpg", "jpeg"); }},
      {"that file written again", [&] { write_file(sink / "photo.jpg", "a longer jpeg"); }},
      {"its mode changed", [&] { fs::permissions(sink / "photo.jpg", fs::perms(0600)); }},
      {"a folder made in the Sink", [&] { fs::create_directory(sink / "album"); }},
      {"a file in that folder", [&] { write_file(sink / "album/scan.jpg", "scan"); }},
      {"folders made and filled at once", [&] { write_file(sink / "export/a/b/chat.txt", "hello"); }},
      {"a file deep in those folders later", [&] { write_file(sink / "export/a/b/more.txt", "again"); }},
      {"a folder renamed", [&] { fs::rename(sink / "album", sink / "album 2019"); }},
      {"a file in the renamed folder", [&] { write_file(sink / "album 2019/late.jpg", "late"); }},
      // From a folder nothing watches: the Sink's own folder hears only that it arrived.
      {"a file renamed into the Sink",
       [&] {
         write_file(inst.scratch("finished/moved.jpg"), "jpeg");
         fs::rename(inst.scratch("finished/moved.jpg"), sink / "moved.jpg");
       }},
      {"a folder moved into the Sink",
       [&] {
         write_file(inst.scratch("export/day/chat.txt"), "hello");
         fs::rename(inst.scratch("export"), sink / "moved export");
       }},
      {"a file in the moved folder", [&] { write_file(sink / "moved export/day/later.txt", "again"); }},
      {"a file removed", [&] { fs::remove(sink / "photo.jpg"); }},
      {"a folder removed", [&] { fs::remove_all(sink / "export"); }},
      // local/state does not exist before the first worker: it is watched through local/.
      {"the queue's folder made", [&] { fs::create_directories(state); }},
      {"the queue replaced whole",
       [&] {
         write_file(state / ".sink-state.tmp", R"({"batches": []})");
         fs::rename(state / ".sink-state.tmp", state / "sink-state.json");
       }},
      {"the worker's pid file written", [&] { write_file(state / "sink-worker.pid", "4242\n"); }},
      {"the worker's pid file removed", [&] { fs::remove(state / "sink-worker.pid"); }},
      {"the worker's log appended to", [&] { write_file(state / "sink-worker.log", "started\n"); }},
      {"the settings changed", [&] { write_file(inst / "config/site.env", "LOCAL_MODE=1\nARCHIVE_ROOT=archive\n"); }},
      {"the script updated", [&] { write_file(inst / "scripts/sink.py", read_file(inst / "scripts/sink.py")); }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(runs_of_one_call(), 1u) << c.what;
    EXPECT_EQ(runs_of_one_call(), 0u) << c.what << ": and then nothing until the next change";
  }
}

TEST_F(SinkSnapshotsTest, ASinkMadeLaterOrOutsideTheInstallationIsWatchedToo) {
  const struct {
    const char* what;
    fs::path sink;
  } cases[] = {
      {"not made yet", inst / "local/later/sink"},
      {"outside the installation, not made yet", inst.scratch("elsewhere/sink")},
  };
  for (const auto& c : cases) {
    answer(idle_status(c.sink));
    settle();
    fs::create_directories(c.sink);
    EXPECT_EQ(runs_of_one_call(), 1u) << c.what << ": made";
    EXPECT_EQ(runs_of_one_call(), 0u) << c.what;
    write_file(c.sink / "photo.jpg", "jpeg");
    EXPECT_EQ(runs_of_one_call(), 1u) << c.what << ": a file put in";
    EXPECT_EQ(runs_of_one_call(), 0u) << c.what;
  }
}

TEST_F(SinkSnapshotsTest, WhileAWorkerRunsEveryCallRunsTheScript) {
  settle();
  const struct {
    const char* what;
    Json status;
  } cases[] = {
      {"a live worker", [&] {
         auto status = idle_status(sink);
         status["worker_running"] = true;
         return status;
       }()},
      {"a running batch", [&] {
         auto status = idle_status(sink);
         status["summary"]["running"] = 1;
         return status;
       }()},
  };
  for (const auto& c : cases) {
    answer(c.status);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(runs_of_one_call(), 1u) << c.what << ", call " << i;
  }
  // The worker finished: kept again from the next call on.
  answer(idle_status(sink));
  EXPECT_EQ(runs_of_one_call(), 1u);
  EXPECT_EQ(runs_of_one_call(), 0u);
}

TEST_F(SinkSnapshotsTest, TheScriptRunsAtLeastOncePerRefreshPeriod) {
  settle();
  now += seconds(29);
  EXPECT_EQ(runs_of_one_call(), 0u) << "29 s after the last run";
  now += seconds(1);
  EXPECT_EQ(runs_of_one_call(), 1u) << "30 s after the last run";
  EXPECT_EQ(runs_of_one_call(), 0u);
  now += seconds(45);
  EXPECT_EQ(runs_of_one_call(), 1u) << "a period missed as a whole";
  EXPECT_EQ(runs_of_one_call(), 0u);
}

TEST_F(SinkSnapshotsTest, InvalidatingRunsTheScriptOnceMore) {
  settle();
  snapshots.invalidate();
  EXPECT_EQ(runs_of_one_call(), 1u);
  EXPECT_EQ(runs_of_one_call(), 0u);
}

TEST_F(SinkSnapshotsTest, FailuresAreNeverKept) {
  settle();
  inst.use_scripted(Json{{"status", {{"stderr", "The import queue file is damaged.\n"}, {"exit", 1}}}});
  for (int i = 0; i < 3; ++i) {
    const auto before = status_runs();
    const auto failed = snapshots.status(inst.folder());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The import queue file is damaged.");
    EXPECT_EQ(status_runs(), before + 1) << "call " << i;
  }
}

TEST_F(SinkSnapshotsTest, WhatTheWatchesCannotCoverIsReadOnEveryCall) {
  settle();
  const struct {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a Sink with more folders than are watched",
       [&] {
         for (std::size_t i = 0; i < SinkWatch::max_sink_folders; ++i)
           fs::create_directories(sink / "deep" / std::to_string(i));
       }},
      // The script shows bytes that are not UTF-8 as U+FFFD: such a name cannot be found again.
      {"a Sink whose name the script could not show", [&] { answer(idle_status(inst / "local/si\xEF\xBF\xBDnk")); }},
      {"a snapshot that names no Sink", [&] { answer(Json{{"summary", {{"batches", 0}}}}); }},
  };
  for (const auto& c : cases) {
    c.make();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(runs_of_one_call(), 1u) << c.what << ", call " << i;
    answer(idle_status(sink));
    fs::remove_all(sink / "deep");
    settle();
  }
}

// The Sink's own folder counts as one of the folders watched: a Sink of exactly
// max_sink_folders folders is covered, one more is not.
TEST(SinkWatch, CoversASinkOfExactlyTheMostFoldersAndNoMore) {
  std::size_t watch_limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> watch_limit;
  if (watch_limit < 2 * SinkWatch::max_sink_folders)
    GTEST_SKIP() << "the system allows only " << watch_limit << " inotify watches";
  SinkInstallation inst;
  const auto sink = inst / "local/sink";
  fs::create_directories(sink);
  auto watch = SinkWatch::open();
  ASSERT_TRUE(watch) << watch.error();
  // Nested and side by side, as a real Sink holds them.
  fs::create_directories(sink / "album");
  std::size_t folders = 2;  // the Sink and its album
  for (std::size_t i = 0; folders < SinkWatch::max_sink_folders; ++i, ++folders)
    fs::create_directories(i % 2 ? sink / "album" / std::to_string(i) : sink / std::to_string(i));
  EXPECT_TRUE(watch->follow(inst.folder(), sink)) << folders << " folders";
  fs::create_directories(sink / "one more");
  EXPECT_FALSE(watch->follow(inst.folder(), sink)) << folders + 1 << " folders";
  fs::remove(sink / "one more");
  EXPECT_TRUE(watch->follow(inst.folder(), sink)) << "back to " << folders;
}

TEST_F(SinkSnapshotsTest, AnotherInstallationIsReadAfresh) {
  SinkInstallation other;
  count_runs(other, log);
  fs::create_directories(other / "local/sink");
  other.use_scripted(Json{{"status", {{"stdout", idle_status(other / "local/sink").dump()}}}});
  settle();
  EXPECT_EQ(runs_of_one_call(snapshots, other.folder()), 1u);
  EXPECT_EQ(runs_of_one_call(snapshots, inst.folder()), 1u) << "one installation is kept at a time";
}

// Through the command table, as the page calls: the commands that change the Sink make the
// next sink_status run the script even where no watch would tell.
TEST_F(SinkSnapshotsTest, CommandsThatChangeTheSinkMakeTheNextPollReadIt) {
  // "status" names a Sink apart from the one "ensure" names, where staging puts its copies:
  // only the commands themselves can say that something changed there.
  const auto watched = inst.scratch("watched-sink");
  fs::create_directories(watched);
  // The worker's log exists already: opening it to append changes nothing that is watched.
  write_file(inst / "local/state/sink-worker.log", "");
  inst.use_scripted(Json{{"ensure", {{"stdout", Json{{"sink_path", sink.string()}}.dump()}}},
                         {"status", {{"stdout", idle_status(watched).dump()}}}});
  const auto poll_runs = [&] {
    const auto before = status_runs();
    auto answer = inst.call("sink_status");
    EXPECT_TRUE(answer) << answer.error();
    return status_runs() - before;
  };
  for (int i = 0; i < 3 && poll_runs() != 0; ++i) {
  }
  ASSERT_EQ(poll_runs(), 0u) << "settled";

  const auto photo = inst.scratch("photo.jpg");
  write_file(photo, "jpeg");
  const struct {
    const char* command;
    Json args;
  } cases[] = {
      {"process_sink", Json::object()},
      {"stage_sink_files", Json{{"paths", handed_over_files().remember({photo.string()}, HandOver::Drop)}}},
  };
  for (const auto& c : cases) {
    auto done = inst.call(c.command, c.args);
    ASSERT_TRUE(done) << c.command << ": " << done.error();
    EXPECT_EQ(poll_runs(), 1u) << c.command;
    EXPECT_EQ(poll_runs(), 0u) << c.command;
  }
  EXPECT_TRUE(fs::exists(sink / "photo.jpg")) << "staged where ensure said";
}

// The stand-in server application's own script: its "status" runs change nothing that is
// watched, so an idle Sink stays kept, and a real worker's progress shows without any
// command telling.
TEST_F(SinkSnapshotsTest, TheRealScriptAndWorker) {
  inst.use_stand_in();
  settle();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(runs_of_one_call(), 0u) << "idle call " << i;

  write_file(sink / "photo.jpg", "photo content");
  auto waiting = snapshots.status(inst.folder());
  ASSERT_TRUE(waiting) << waiting.error();
  EXPECT_EQ((*waiting)["summary"]["queued"], 1) << waiting->dump();

  ASSERT_TRUE(process_sink(inst.folder().string()));
  OrderedJson last;
  ASSERT_TRUE(wait_until([&] {
    auto snapshot = snapshots.status(inst.folder());
    if (!snapshot) return false;
    last = *snapshot;
    return last["summary"]["ingested_files"] == 1 && last["worker_running"] == false;
  })) << last.dump();
  EXPECT_EQ(last["summary"]["queued"], 0) << last.dump();
  EXPECT_TRUE(fs::is_empty(sink));
  settle();
}

}  // namespace
}  // namespace veskari
