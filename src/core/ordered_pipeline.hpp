#pragma once
// Work on a list whose preparing steps may run side by side but whose results must be taken
// one after another, in the list's order: copies made on a few threads, then named in the
// order the user gave them.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace veskari {

// Runs `prepare(i)` for every i below `count` on up to `workers` threads and hands each
// result to `take(i, result)` on the calling thread, in order of i. At most `ahead` results
// wait to be taken at any time (each may hold a descriptor, say). `take` answers false to
// stop: nothing more is started, and the results not yet taken are destroyed before this
// returns. With one worker or one item, everything runs on the calling thread. `prepare`
// must not throw; it is called from several threads at once.
template <class Prepare, class Take>
void run_ordered(std::size_t count, unsigned workers, std::size_t ahead, Prepare&& prepare, Take&& take) {
  using Result = decltype(prepare(std::size_t{0}));
  if (count == 0) return;
  if (workers <= 1 || count == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      Result result = prepare(i);
      if (!take(i, result)) return;
    }
    return;
  }
  ahead = std::max<std::size_t>(ahead, 1);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result>> results(count);
  std::size_t next = 0;   // the next index a worker starts
  std::size_t taken = 0;  // how many results the caller has taken
  bool stopped = false;
  {
    std::vector<std::jthread> threads;
    threads.reserve(std::min<std::size_t>(workers, count));
    for (std::size_t w = 0; w < std::min<std::size_t>(workers, count); ++w) {
      threads.emplace_back([&] {
        for (;;) {
          std::size_t i = 0;
          {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stopped || next >= count || next < taken + ahead; });
            if (stopped || next >= count) return;
            i = next++;
          }
          Result result = prepare(i);
          const std::lock_guard lock(mutex);
          results[i].emplace(std::move(result));
          changed.notify_all();
        }
      });
    }
    // However the loop below ends (a stop, or an exception out of `take`), the workers are
    // told before they are joined, so none waits for room that will never come.
    struct StopWorkers {
      std::mutex& mutex;
      std::condition_variable& changed;
      bool& stopped;
      ~StopWorkers() {
        const std::lock_guard lock(mutex);
        stopped = true;
        changed.notify_all();
      }
    } stop_workers{mutex, changed, stopped};
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<Result> result;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return results[i].has_value(); });
        result = std::move(results[i]);
        results[i].reset();
        taken = i + 1;
        changed.notify_all();
      }
      if (!take(i, *result)) break;
    }
  }  // the threads are joined here; what they prepared but nobody took goes with `results`
}

}  // namespace veskari
