#include "vortiq/rt/blocking_pool.hpp"

#include "vortiq/rt/runtime.hpp"

#include <exception>

namespace vortiq::rt {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_end)
    : max_threads_(max_threads ? max_threads : 1), idle_end_(idle_end) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
  shutdown();
  destroy();
}

void BlockingPool::enqueue(Job job) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  jobs_.push_back(std::move(job));
  reap_locked();
  // An idle thread takes the job; a new thread only when none is free, so bursts scale and idle stays light.
  if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
    work_ready_.notify_one();
    return;
  }
  threads_.emplace_front();
  auto self = threads_.begin();
  *self = std::thread([this, self] { run_thread(self); });
}

void BlockingPool::run_thread(std::list<std::thread>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty() && !stopped_) {
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, idle_end_, [this] { return !jobs_.empty() || stopped_; });
      --idle_;
      if (!woken) break;  // idle long enough: let the thread go
    }
    if (stopped_) break;
    {
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      // The job and what it owns go before the lock is taken again: a destructor may post more work.
      try {
        job();
      } catch (...) {
        report_task_failure(std::current_exception());
      }
    }
    lock.lock();
  }
  // Joined by the next enqueue or by join(); this thread touches nothing of the pool once it is listed.
  ended_.push_back(self);
  all_ended_.notify_all();
}

void BlockingPool::reap_locked() {
  for (auto ended : ended_) {
    ended->join();
    threads_.erase(ended);
  }
  ended_.clear();
}

void BlockingPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(jobs_);
    work_ready_.notify_all();
  }
}

void BlockingPool::join() {
  std::unique_lock lock(mutex_);
  all_ended_.wait(lock, [this] {
    reap_locked();
    for (const auto& thread : threads_) {
      if (thread.get_id() == std::this_thread::get_id()) return threads_.size() == 1;
    }
    return threads_.empty();
  });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - ended_.size();
}

std::size_t BlockingPool::idle_thread_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace vortiq::rt
