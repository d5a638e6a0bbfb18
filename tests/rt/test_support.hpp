// Helpers for the runtime tests: bounded waits that fail loudly instead of hanging the suite.
#pragma once

#include "vortiq/rt/runtime.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>

namespace vortiq::rt::testing {

// A stuck wait is a lost wake-up: abort with a message rather than hang (tasks may still reference the
// test's locals, so returning is not an option).
constexpr std::chrono::seconds hang_limit{60};

[[noreturn]] inline void hung(const char* what) {
  std::fprintf(stderr, "hung: %s did not finish within %lld s\n", what,
               static_cast<long long>(hang_limit.count()));
  std::abort();
}

// Runs a task on ctx and waits for its result on this thread; rethrows its exception.
template <class T>
T run_task(asio::io_context& ctx, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(ctx, std::move(task), [&done](std::exception_ptr error, auto... value) {
    if (error) {
      done.set_exception(error);
    } else {
      done.set_value(std::move(value)...);
    }
  });
  if (result.wait_for(hang_limit) != std::future_status::ready) hung("task");
  return result.get();
}

// Polls until pred() holds.
template <class Pred>
void wait_until(Pred pred, const char* what = "condition") {
  const auto deadline = std::chrono::steady_clock::now() + hang_limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) hung(what);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A single-threaded context the test drives by hand: poll() runs everything that is ready, then returns.
template <class T>
Task<T> awaitable_of(Task<T>&);  // declarations only: the result type of what start() is given
template <class F>
requires std::is_invocable_v<F&> std::invoke_result_t<F&> awaitable_of(F&);

class ManualContext {
 public:
  asio::io_context& io() { return io_; }
  void poll() {
    io_.restart();
    io_.poll();
  }
  // Starts a task (or a callable returning one, kept alive with the task); its result appears in the
  // returned slot once it has finished.
  template <class Start>
  auto start(Start start) {
    using Awaitable = std::decay_t<decltype(awaitable_of(start))>;
    using T = typename Awaitable::value_type;
    using Slot = std::optional<std::conditional_t<std::is_void_v<T>, bool, T>>;
    auto slot = std::make_shared<Slot>();
    asio::co_spawn(io_, std::move(start), [slot](std::exception_ptr error, auto... value) {
      if (error) std::rethrow_exception(error);
      // On T, not on the pack: clang checks a branch whose condition depends on the pack for every T.
      if constexpr (std::is_void_v<T>) {
        slot->emplace(true);
      } else {
        slot->emplace(std::move(value)...);
      }
    });
    return slot;
  }

 private:
  asio::io_context io_;
};

}  // namespace vortiq::rt::testing
