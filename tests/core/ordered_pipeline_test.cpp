// run_ordered on real threads: results are taken in order and each item is prepared once; a
// stop keeps the workers from starting more than the room ahead allows; no more than `ahead`
// results wait at any time, and what was prepared but not taken is gone when it returns; a
// worker waiting for room is woken when the caller takes a result.
//
// Every run goes through `within_deadline`, which only turns a hang into a failure: the bound
// is far beyond what any run needs, and nothing here depends on how fast anything is.
#include "core/ordered_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veskari {
namespace {

// Runs `body` on a thread of its own and answers false when it has not finished within a
// minute. A run that hangs is left behind (its thread holds everything it uses through
// `body`), so the failure is reported instead of the binary hanging until ctest kills it.
bool within_deadline(std::function<void()> body) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done, body = std::move(body)] {
    body();
    done->set_value();
  }).detach();
  return finished.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

// A result that counts how many of its kind are alive, to see what is destroyed when.
struct Counted {
  Counted(std::shared_ptr<std::atomic<int>> counter, std::size_t i) : alive(std::move(counter)), index(i) { ++*alive; }
  Counted(Counted&& other) noexcept : alive(other.alive), index(other.index) { ++*alive; }
  Counted& operator=(Counted&& other) noexcept {
    index = other.index;
    return *this;
  }
  ~Counted() { --*alive; }
  std::shared_ptr<std::atomic<int>> alive;
  std::size_t index;
};

// What one run saw; shared with the run's thread, which may outlive a failed test.
struct Record {
  std::vector<std::atomic<int>> prepared;  // how often each item was prepared
  std::vector<std::size_t> taken;          // the order items were taken in
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> taken_count{0};
  std::atomic<std::size_t> most_waiting{0};  // started but not taken, at its highest
  std::shared_ptr<std::atomic<int>> alive = std::make_shared<std::atomic<int>>(0);
  int alive_after = -1;
  explicit Record(std::size_t count) : prepared(count) {}
};

struct Shape {
  const char* what;
  std::size_t count;
  unsigned workers;
  std::size_t ahead;
};

constexpr Shape shapes[] = {
    {"one worker", 50, 1, 4},
    {"one item on many workers", 1, 4, 4},
    {"two workers, room for one", 400, 2, 1},
    {"four workers, room for eight", 1000, 4, 8},
    {"more workers than items", 3, 8, 64},
    {"room for more than the list", 100, 4, 1000},
};

// Runs `shape` with a take that answers `keep_taking(i)`, recording everything.
std::shared_ptr<Record> run(const Shape& shape, std::function<bool(std::size_t)> keep_taking) {
  auto record = std::make_shared<Record>(shape.count);
  const bool ended = within_deadline([record, shape, keep_taking] {
    run_ordered(
        shape.count, shape.workers, shape.ahead,
        [&](std::size_t i) {
          ++record->prepared[i];
          const std::size_t waiting = ++record->started - record->taken_count.load();
          std::size_t most = record->most_waiting.load();
          while (waiting > most && !record->most_waiting.compare_exchange_weak(most, waiting)) {
          }
          return Counted(record->alive, i);
        },
        [&](std::size_t i, Counted& result) {
          ++record->taken_count;
          EXPECT_EQ(result.index, i);
          record->taken.push_back(i);
          return keep_taking(i);
        });
    record->alive_after = record->alive->load();
  });
  if (!ended) {
    ADD_FAILURE() << shape.what << ": run_ordered did not return";
    return nullptr;
  }
  return record;
}

TEST(RunOrdered, TakesEveryResultInOrderAndPreparesEachOnce) {
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const auto record = run(shape, [](std::size_t) { return true; });
    ASSERT_TRUE(record);
    std::vector<std::size_t> expected(shape.count);
    for (std::size_t i = 0; i < shape.count; ++i) expected[i] = i;
    EXPECT_EQ(record->taken, expected);
    for (std::size_t i = 0; i < shape.count; ++i) EXPECT_EQ(record->prepared[i].load(), 1) << "item " << i;
    EXPECT_EQ(record->alive_after, 0);
  }
}

// Each result waiting to be taken may hold a descriptor: no more than `ahead` are started
// before the caller has taken the ones before them.
TEST(RunOrdered, NoMoreThanTheRoomAheadIsPreparedBeforeItIsTaken) {
  for (const auto& shape : shapes) {
    if (shape.workers < 2) continue;  // one thread prepares and takes by turns
    SCOPED_TRACE(shape.what);
    const auto record = run(shape, [](std::size_t) { return true; });
    ASSERT_TRUE(record);
    // `started` is counted after a worker has claimed its item, and `taken_count` after the
    // caller has taken one: the difference can only overstate what waits, never understate it.
    EXPECT_LE(record->most_waiting.load(), shape.ahead + 1);
  }
}

// A refusal of the first result (a call that found no free name, say) must not leave the
// workers copying the other 999 files: only what fit in the room ahead was started, and all
// of it is destroyed before run_ordered returns.
TEST(RunOrdered, AStopStartsNothingMoreAndDropsWhatWasNotTaken) {
  const struct {
    const char* what;
    std::size_t stop_at;
  } stops[] = {
      {"the first result refused", 0},
      {"refused half-way", 500},
      {"the last result refused", 999},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.what);
    const Shape shape{"four workers, room for eight", 1000, 4, 8};
    const auto record = run(shape, [&](std::size_t i) { return i != stop.stop_at; });
    ASSERT_TRUE(record);
    EXPECT_EQ(record->taken.size(), stop.stop_at + 1);
    EXPECT_EQ(record->taken.back(), stop.stop_at);
    // When the caller took item `stop_at`, `stop_at + 1` were taken; a worker starts an item
    // only while fewer than `ahead` wait beyond those.
    EXPECT_LE(record->started.load(), std::min(shape.count, stop.stop_at + 1 + shape.ahead));
    EXPECT_EQ(record->alive_after, 0) << "results prepared but not taken are destroyed";
  }
}

// With room for one result, every worker waits for the caller after each item: a take that
// does not wake them leaves the caller waiting for a result nobody prepares. Repeated, since
// each round is one chance for the waits to line up.
TEST(RunOrdered, WorkersWaitingForRoomAreWokenWhenAResultIsTaken) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const unsigned workers : {2u, 4u}) {
      const auto record = run(Shape{"room for one", 500, workers, 1}, [](std::size_t) { return true; });
      ASSERT_TRUE(record);
      ASSERT_EQ(record->taken.size(), 500u);
    }
  }
}

// An exception out of `take` stops the workers too: they are not left waiting for room that
// never comes, and the exception reaches the caller.
TEST(RunOrdered, AnExceptionFromTakeStopsTheWorkersAndReachesTheCaller) {
  auto alive = std::make_shared<std::atomic<int>>(0);
  auto outcome = std::make_shared<std::string>();
  const bool ended = within_deadline([alive, outcome] {
    try {
      run_ordered(
          1000, 4, 2, [&](std::size_t i) { return Counted(alive, i); },
          [&](std::size_t i, Counted&) {
            if (i == 3) throw std::runtime_error("taken badly");
            return true;
          });
      *outcome = "returned";
    } catch (const std::runtime_error& error) {
      *outcome = error.what();
    }
  });
  ASSERT_TRUE(ended) << "run_ordered did not return";
  EXPECT_EQ(*outcome, "taken badly");
  EXPECT_EQ(alive->load(), 0);
}

}  // namespace
}  // namespace veskari
