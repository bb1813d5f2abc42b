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

#include "core/process.hpp"

namespace veskari::shell {

class WorkQueue {
 public:
  using Job = std::move_only_function<void()>;

  // `name` becomes the threads' name (at most 15 bytes show in ps and gdb).
  WorkQueue(std::string name, std::size_t threads);
  // Drops the jobs that have not started and waits for the running ones to return: a copy
  // in progress is left to finish rather than cut off half-way, while a child a job waits
  // for is ended (SIGTERM, then SIGKILL after 2 s) and no new one starts, so that a child
  // that hangs cannot keep the program from ending.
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
  // Cancelled as the queue closes: the stop of every child its jobs start (ChildStopScope).
  Cancellation closing_;
  std::vector<std::jthread> threads_;  // last: started after the state above exists
};

}  // namespace veskari::shell
