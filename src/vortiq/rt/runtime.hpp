// The process-wide task runtime: one multi-threaded io_context for every task and a
// separate pool for blocking work (files, profiles, Lua).
#pragma once

#include "vortiq/rt/blocking_pool.hpp"
#include "vortiq/rt/task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vortiq::rt {

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one, whatever the hardware (runtime.cpp says why)
    std::size_t blocking_threads =
        0;  // at most this many, started as work needs them; 0: 4 × hardware threads, at least 8
  };

  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  ~Runtime();  // stops and joins
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  BlockingPool& blocking_pool() { return blocking_; }

  // Stops every worker; pending tasks are dropped. Idempotent.
  void stop();

  // The process-wide runtime, started on first use.
  static Runtime& global();

  // True on a worker thread of any Runtime: code there must not block.
  static bool on_worker_thread();
  // True on a worker thread of the Runtime whose context is `ctx`: the runtime keeps that context running
  // until it stops, so a task started there needs no hold on its work of its own.
  static bool keeps_running(const asio::io_context& ctx);

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
};

inline asio::io_context& io() {
  return Runtime::global().io();
}

// Called when a detached task ends with an exception: prints one line on standard error.
void report_task_failure(std::exception_ptr error) noexcept;

// Starts a task on the runtime without waiting for it. Safe from any thread.
template <class T>
void spawn(asio::io_context& ctx, Task<T> task) {
  asio::co_spawn(ctx, std::move(task), [](std::exception_ptr e, auto&&...) {
    if (e) report_task_failure(e);
  });
}
template <class T>
void spawn(Task<T> task) {
  spawn(io(), std::move(task));
}
// Starts fn() as a task; fn, with a lambda's captures, lives as long as the task. Prefer this for lambdas:
// a coroutine lambda called in place, `spawn([&]() -> Task<> {...}())`, outlives its own captures.
template <class F>
requires std::is_invocable_v<F&>
void spawn(asio::io_context& ctx, F fn) {
  asio::co_spawn(ctx, std::move(fn), [](std::exception_ptr e, auto&&...) {
    if (e) report_task_failure(e);
  });
}
template <class F>
requires std::is_invocable_v<F&>
void spawn(F fn) {
  spawn(io(), std::move(fn));
}

// Starts a task on the calling worker at once, up to its first wait, with nothing queued and no thread
// woken for its start or its end; its failure is reported like spawn's. What it queues for itself (its
// resumptions) stays with the worker that queues it instead of waking an idle one. Starts made while a
// started task runs (a task that starts another) nest a few levels deep; beyond that, and behind any
// start already waiting, they wait in this worker's queue, which the outermost start runs before it
// returns, so starts from one worker begin in the order they were made and a chain of any length never
// deepens the stack. From outside the runtime it is queued like spawn. For the many short tasks a burst
// of work starts one after another. A start that throws (out of memory) has not started the task.
void spawn_inline(asio::io_context& ctx, Task<void> task);

// Runs fn on a worker without waiting for it. Safe from any thread; an exception is reported like a task's.
namespace detail {
// fn, with an exception it throws reported like a task's failure.
template <class F>
auto reporting_failure(F fn) {
  return [fn = std::move(fn)]() mutable {
    try {
      fn();
    } catch (...) {
      report_task_failure(std::current_exception());
    }
  };
}
}  // namespace detail

template <class F>
void post(asio::io_context& ctx, F fn) {
  asio::post(ctx, detail::reporting_failure(std::move(fn)));
}
template <class F>
void post(F fn) {
  post(io(), std::move(fn));
}

// Runs fn after the calling worker's current work, on that worker, without waking another one (a free
// worker may still take it over); from outside the runtime it is posted like post. For follow-up work
// that many calls in a row may ask for and that must not cost each of them a thread wake-up.
template <class F>
void defer(asio::io_context& ctx, F fn) {
  asio::defer(ctx, detail::reporting_failure(std::move(fn)));
}

// Waits without blocking a worker thread. Negative durations return at once; huge ones saturate.
Task<void> sleep(std::chrono::nanoseconds duration);

// Runs fn on the blocking pool and resumes the caller on its own executor with fn's result
// (or rethrows its exception).
//
// A job whose destructor does work (a lambda capturing a string, a shared_ptr...) must be named before
// the co_await and passed as an lvalue, which `blocking` takes over: g++ 12 destroys the captures of
// such a temporary twice when it stands in a co_await expression. Passing one as a temporary does not
// compile.
namespace detail {
// Runs fn where `launch` puts it (a job taking no arguments) and resumes the caller on its own executor.
template <class Launch, class F>
auto run_off_worker(Launch launch, F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Value = std::optional<std::conditional_t<std::is_void_v<R>, std::monostate, R>>;
  auto resume_on = co_await asio::this_coro::executor;
  // Named, not a temporary: g++ 12 destroys a temporary lambda's captures twice inside co_await,
  // which releases a strand executor once too often.
  auto initiate = [&launch, resume_on](auto handler, F fn) {
    launch([resume_on, fn = std::move(fn), handler = std::move(handler)]() mutable {
      std::exception_ptr error;
      Value result;
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          result.emplace();
        } else {
          result.emplace(fn());
        }
      } catch (...) {
        error = std::current_exception();
      }
      // Moved, not copied: the caller then holds the only reference to the error, and this thread never
      // drops one while the caller reads it (ThreadSanitizer cannot see the C++ runtime's count).
      asio::post(resume_on, [handler = std::move(handler), error = std::move(error),
                             result = std::move(result)]() mutable {
        std::move(handler)(std::move(error), std::move(result));
      });
    });
  };
  Value value = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, Value)>(
      std::move(initiate), asio::use_awaitable, std::move(fn));
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

template <class F>
auto run_blocking(BlockingPool& pool, F fn) -> Task<std::invoke_result_t<F>> {
  auto launch = [&pool](auto job) { asio::post(pool, std::move(job)); };
  return run_off_worker(launch, std::move(fn));
}

template <class F>
auto run_on_own_thread(F fn) -> Task<std::invoke_result_t<F>> {
  // Detached: the thread ends with its job; a job still running when the process ends goes with it.
  auto launch = [](auto job) { std::thread(std::move(job)).detach(); };
  return run_off_worker(launch, std::move(fn));
}
}  // namespace detail

template <class F>
requires std::is_trivially_destructible_v<F>
auto blocking(BlockingPool& pool, F fn) {
  return detail::run_blocking(pool, std::move(fn));
}
template <class F>
requires(!std::is_trivially_destructible_v<F>) auto blocking(BlockingPool& pool, F& fn) {
  return detail::run_blocking(pool, std::move(fn));
}
template <class F>
requires(!std::is_reference_v<F> && !std::is_trivially_destructible_v<F>) void blocking(
    BlockingPool& pool, F&& fn) = delete;  // name the job first (see above)

// As blocking, on a thread of its own that ends with fn: for work that may last for ever (a script run, a
// started program waited for), which must never hold a thread the pool's file and profile work needs.
template <class F>
requires std::is_trivially_destructible_v<F>
auto own_thread(F fn) {
  return detail::run_on_own_thread(std::move(fn));
}
template <class F>
requires(!std::is_trivially_destructible_v<F>) auto own_thread(F& fn) {
  return detail::run_on_own_thread(std::move(fn));
}
template <class F>
requires(!std::is_reference_v<F> && !std::is_trivially_destructible_v<F>) void own_thread(F&& fn) =
    delete;  // name the job first (see blocking)

template <class F>
auto blocking(F&& fn) -> decltype(blocking(Runtime::global().blocking_pool(), std::forward<F>(fn))) {
  return blocking(Runtime::global().blocking_pool(), std::forward<F>(fn));
}

}  // namespace vortiq::rt
