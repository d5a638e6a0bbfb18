// The pool that runs blocking work (files, profiles, Lua). It starts a thread only when work arrives and
// every thread it has is busy, up to its maximum, and a thread that has been idle for a while ends: an
// idle program holds no blocking threads, and a burst of work still gets its parallelism.
//
// It is an Asio execution context, so `asio::post(pool, fn)` works as it does with asio::thread_pool.
#pragma once

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace vortiq::rt {

namespace asio = boost::asio;

class BlockingPool : public asio::execution_context {
 public:
  class executor_type;

  explicit BlockingPool(std::size_t max_threads,
                        std::chrono::milliseconds idle_end = std::chrono::seconds(30));
  ~BlockingPool();  // stops and joins
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  executor_type get_executor() noexcept;

  // Drops the work that has not started; running jobs finish. Idempotent.
  void stop();
  // Waits for every thread to end (after stop()).
  void join();

  // Threads alive now, and of those the ones waiting for work.
  std::size_t thread_count() const;
  std::size_t idle_thread_count() const;

 private:
  // One job: any move-only callable, run once.
  class Job {
   public:
    template <class F>
    explicit Job(F&& f) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}
    void operator()() { impl_->run(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Impl final : Base {
      explicit Impl(F&& f) : fn(std::move(f)) {}
      explicit Impl(const F& f) : fn(f) {}
      void run() override { fn(); }
      F fn;
    };
    std::unique_ptr<Base> impl_;
  };

  void enqueue(Job job);
  void run_thread(std::list<std::thread>::iterator self);
  void reap_locked();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_end_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<Job> jobs_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> ended_;  // threads that returned, not yet joined
  std::size_t idle_ = 0;
  bool stopped_ = false;
};

class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  template <class F>
  void execute(F&& f) const {
    pool_->enqueue(Job(std::forward<F>(f)));
  }

  asio::execution_context& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ == b.pool_;
  }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept {
    return a.pool_ != b.pool_;
  }

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept {
  return executor_type(*this);
}

}  // namespace vortiq::rt
