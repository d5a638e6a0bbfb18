#include "vortiq/rt/runtime.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace vortiq::rt {

namespace {
std::size_t hardware_threads() {
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}
// One worker runs every task. Each post to a context with idle workers wakes one of them, and on the live
// path (page read, trigger, widget step, the overlays' writes and acknowledgements) nearly every handler
// posts the next: with two workers they woke each other several times per event, mostly to find the work
// already taken. Measured on the real program, one worker took half the context switches of two for a
// single event and a quarter to a third less CPU per event at every rate; at 20,000 events/s it still
// loses nothing, with a longer latency tail than two. Work that blocks goes to the blocking pool, never to
// the workers.
constexpr std::size_t kDefaultWorkers = 1;
std::size_t workers_of(const Runtime::Options& options) {
  return options.worker_threads ? options.worker_threads : kDefaultWorkers;
}
// A context that one thread runs keeps what that thread posts in the thread's own queue: no lock, no
// interrupted reactor. Posts from other threads stay safe.
int concurrency_hint(std::size_t workers) {
  return workers == 1 ? 1 : BOOST_ASIO_CONCURRENCY_HINT_DEFAULT;
}
thread_local bool is_worker = false;
thread_local const asio::io_context* worker_context = nullptr;  // the context a worker runs
}  // namespace

Runtime::Runtime(Options options)
    : io_(concurrency_hint(workers_of(options))),
      work_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads ? options.blocking_threads
                                         : std::max<std::size_t>(8, 4 * hardware_threads())) {
  const std::size_t workers = workers_of(options);
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      is_worker = true;
      worker_context = &io_;
      // A handler that throws must not take the worker down with it.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_task_failure(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  blocking_.stop();
  blocking_.join();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while static objects are torn down at exit.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

bool Runtime::on_worker_thread() {
  return is_worker;
}

bool Runtime::keeps_running(const asio::io_context& ctx) {
  return worker_context == &ctx;
}

void report_task_failure(std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    diag::errf("task failed: %s", e.what());
  } catch (...) {
    diag::err("task failed with an unknown error");
  }
}

Task<void> sleep(std::chrono::nanoseconds duration) {
  if (duration <= std::chrono::nanoseconds::zero()) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // steady_clock::now() + duration must not overflow: cap at about a century.
  constexpr auto cap = std::chrono::hours(24 * 365 * 100);
  timer.expires_after(std::min<std::chrono::nanoseconds>(duration, cap));
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vortiq::rt
