#pragma once
// A fixed set of named threads taking jobs from one queue in arrival order. With one thread
// it is the serial worker of the synchronous commands (one at a time, in order); with more
// it is the task pool of the commands that must not wait behind a setup or a copy.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veskari::shell {

class WorkQueue {
 public:
  using Job = std::move_only_function<void()>;

  // `name` becomes the threads' name (at most 15 bytes show in ps and gdb).
  WorkQueue(std::string name, std::size_t threads);
  // Drops the jobs that have not started and waits for the running ones to return: a
  // setup or a copy in progress is left to finish rather than cut off half-way.
  ~WorkQueue();

  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Queues `job`; false once the queue is shutting down (the job is then destroyed unrun).
  bool push(Job job);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;  // last: started after the state above exists
};

}  // namespace veskari::shell
