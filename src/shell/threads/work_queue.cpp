/*
 * Worker threads sleep on `wake_` until a job or the shutdown comes; `mutex_` guards `jobs_` and
 * `stopping_`, and jobs run outside it, so a job may itself push.
 */
#include "threads/work_queue.hpp"

#include <pthread.h>

namespace veskari::shell {

WorkQueue::WorkQueue(std::string name, std::size_t threads) {
  // Linux refuses a longer thread name outright instead of shortening it.
  if (name.size() > 15) name.resize(15);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, name] {
      pthread_setname_np(pthread_self(), name.c_str());
      serve();
    });
  }
}

WorkQueue::~WorkQueue() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  wake_.notify_all();
  // Must precede the join, which could otherwise wait on a job's hanging child.
  closing_.cancel();
  threads_.clear();  // joins
}

bool WorkQueue::push(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void WorkQueue::serve() {
  const ChildStopScope children_stop(closing_);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace veskari::shell
