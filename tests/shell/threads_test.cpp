// The command threads: the serial worker, the task pool, and the hand-over to the GUI thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "threads/gui_thread.hpp"
#include "threads/work_queue.hpp"

namespace veskari::shell {
namespace {

using namespace std::chrono_literals;

// Exercises the two ways work changes threads: WorkQueue, which runs jobs on one or more named
// workers, and GuiThread, which hands work to the thread iterating a GLib main context. The tests
// fix ordering, overlap and shutdown by latches, promises and atomics instead of sleeps. For
// GuiThread, post() returns without an answer, call() blocks a worker until the answer is there,
// and close() settles whatever is still waiting, so no caller hangs once the event loop has ended.
TEST(SerialWorker, RunsJobsOneAtATimeInArrivalOrder) {
  constexpr int jobs = 200;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::latch finished(jobs);
  // Declared after everything the jobs capture by reference, so it is destroyed first and waits
  // for a running job while those locals still exist.
  WorkQueue serial("test-serial", 1);
  for (int i = 0; i < jobs; ++i) {
    serial.push([&, i] {
      const int now = ++running;
      int seen = most_at_once.load();
      // A failed exchange reloads seen, so the loop ends once the stored maximum is at least now,
      // whichever thread put it there.
      while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
      }
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      --running;
      finished.count_down();
    });
  }
  finished.wait();
  std::vector<int> expected(jobs);
  for (int i = 0; i < jobs; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_at_once.load(), 1);
}

TEST(TaskPool, RunsASecondJobWhileTheFirstIsStillRunning) {
  WorkQueue pool("test-pool", 2);
  std::promise<void> second_started;
  auto second = second_started.get_future();
  std::promise<bool> first_saw_second;
  auto verdict = first_saw_second.get_future();
  // This job can succeed only if another thread runs the second one meanwhile. With a single
  // worker the wait would run out after 30 seconds and answer false, where an endless wait would
  // hang the test.
  pool.push([&] { first_saw_second.set_value(second.wait_for(30s) == std::future_status::ready); });
  pool.push([&] { second_started.set_value(); });
  EXPECT_TRUE(verdict.get());
}

TEST(WorkQueue, DestructionWaitsForTheRunningJob) {
  std::promise<void> started;
  std::atomic<bool> finished{false};
  std::latch release(1);
  auto queue = std::make_unique<WorkQueue>("test-stop", 1);
  queue->push([&] {
    started.set_value();
    release.wait();
    finished = true;
  });
  // The job must be running, not just queued, before destruction begins.
  started.get_future().wait();
  // The reset blocks until the job returns, so it needs a thread of its own; on this one the
  // release below would never be reached.
  std::thread destroyer([&] { queue.reset(); });
  release.count_down();
  destroyer.join();
  EXPECT_TRUE(finished.load());
}

// The test's own thread plays the GUI thread, iterating a context of its own.
class GuiThreadTest : public testing::Test {
 protected:
  void SetUp() override { context_ = g_main_context_new(); }
  void TearDown() override { g_main_context_unref(context_); }

  // Each iteration may sleep until a source is ready. A flag set from another thread is therefore
  // noticed only if that thread also wakes the context.
  void iterate_until(const std::atomic<bool>& done) {
    while (!done.load()) g_main_context_iteration(context_, TRUE);
  }

  GMainContext* context_ = nullptr;
};

TEST_F(GuiThreadTest, PostedWorkRunsOnTheGuiThreadInPostingOrder) {
  GuiThread gui(context_);
  const auto gui_id = std::this_thread::get_id();
  constexpr int items = 300;
  std::vector<int> seen;
  // This and seen need no lock: the posted items touch them on this thread only, and the checks
  // come after the loop.
  bool all_on_gui = true;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < items; ++i) {
      gui.post([&, i](bool closing) {
        all_on_gui = all_on_gui && !closing && std::this_thread::get_id() == gui_id;
        seen.push_back(i);
        if (i == items - 1) done = true;
      });
    }
  });
  iterate_until(done);
  worker.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(items));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_TRUE(all_on_gui);
}

TEST_F(GuiThreadTest, CallAnswersWhatTheGuiThreadComputed) {
  GuiThread gui(context_);
  const auto gui_id = std::this_thread::get_id();
  std::atomic<bool> done{false};
  // Starts as an error, so a call that never delivers an answer cannot pass for success.
  std::expected<int, std::string> answer = std::unexpected(std::string("not called"));
  std::thread worker([&] {
    answer = gui.call<int>(
        [&]() -> std::expected<int, std::string> {
          if (std::this_thread::get_id() != gui_id) return std::unexpected(std::string("ran on a worker"));
          return 42;
        },
        "closing");
    done = true;
    // Setting done does not wake the context, and without this the loop could sleep on after the
    // answer had arrived.
    g_main_context_wakeup(context_);
  });
  iterate_until(done);
  worker.join();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, 42);
}

TEST_F(GuiThreadTest, CloseSettlesWaitingCallsWithTheClosingMessage) {
  GuiThread gui(context_);
  std::atomic<bool> ran_work{false};
  std::promise<std::expected<void, std::string>> result;
  std::thread worker([&] {
    result.set_value(gui.call<void>(
        [&]() -> std::expected<void, std::string> {
          ran_work = true;
          return {};
        },
        "Could not create the portal window: Veskari is closing."));
  });
  // Nobody iterates the context: the event loop is over.
  gui.close();
  auto answer = result.get_future().get();
  worker.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not create the portal window: Veskari is closing.");
  EXPECT_FALSE(ran_work.load());

  bool closing_seen = false;
  gui.post([&](bool closing) { closing_seen = closing; });
  EXPECT_TRUE(closing_seen);  // after close, settled at once on the caller's thread
}

#ifndef NDEBUG
// Debug builds stop at the first GTK-side work found on the wrong thread (release builds
// have no such check, nor this test).
TEST_F(GuiThreadTest, WorkOnTheWrongSideOfTheHandOverStopsTheProgram) {
  // The threadsafe style runs the test binary afresh for each death check, which suits statements
  // that start threads better than a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GuiThread gui(context_);
        std::thread([] { expect_gui_thread(); }).join();
      },
      "must run on the GUI thread");
  // A call from the GUI thread to itself would wait forever for its own answer.
  EXPECT_DEATH(
      {
        GuiThread gui(context_);
        (void)gui.call<int>([]() -> std::expected<int, std::string> { return 1; }, "closing");
      },
      "must run on a worker thread, not the GUI thread");
  // The deaths above happened in child processes, so this one goes on to show that both checks
  // pass on their proper threads.
  GuiThread gui(context_);
  std::thread([] { expect_worker_thread(); }).join();
  expect_gui_thread();
}
#endif

}  // namespace
}  // namespace veskari::shell
