#include "vortiq/rt/runtime.hpp"

#include "output_capture.hpp"
#include "test_support.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vortiq::rt {
namespace {

// Every start takes the next number when it is made; a task records its number when it begins.
struct StartLog {
  std::size_t next = 0;
  std::vector<std::size_t> begun;
};

Task<void> leaf(StartLog& log, std::size_t number) {
  log.begun.push_back(number);
  co_return;
}

// A task that begins, starts a chain of `chain` tasks below it, each starting the next from its first
// run, now and then a leaf after its part of the chain, and, when `suspends`, waits once on the context
// before it ends.
Task<void> chained(asio::io_context& ctx, StartLog& log, std::size_t number, std::size_t chain,
                   bool suspends) {
  log.begun.push_back(number);
  if (chain > 0) spawn_inline(ctx, chained(ctx, log, log.next++, chain - 1, suspends));
  if (chain % 5 == 1) spawn_inline(ctx, leaf(log, log.next++));
  if (suspends) co_await asio::post(ctx, asio::use_awaitable);
}

// A burst of starts from one handler, each with a chain of nested starts of its own (some longer than the
// nesting allowed, some suspending): every task begins in the order its start was made.
TEST(SpawnInline, StartsFromOneWorkerBeginInTheOrderTheyWereMade) {
  testing::ManualContext ctx;
  StartLog log;
  std::size_t ended = 0;
  asio::post(ctx.io(), [&] {
    for (std::size_t i = 0; i < 2000; ++i) {
      const std::size_t number = log.next++;
      spawn_inline(ctx.io(),
                   [](asio::io_context& io, StartLog& log, std::size_t number, std::size_t chain,
                      bool suspends, std::size_t& ended) -> Task<void> {
                     co_await chained(io, log, number, chain, suspends);
                     ++ended;
                   }(ctx.io(), log, number, i % 23, i % 3 == 0, ended));
    }
  });
  ctx.poll();
  std::vector<std::size_t> expected(log.next);
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  EXPECT_EQ(log.begun, expected);
  EXPECT_EQ(ended, 2000u);
}

// A chain of 100,000 tasks, each starting the next from its first run, and 100,000 starts from one
// handler: neither deepens the stack with their number.
TEST(SpawnInline, LongChainsAndBurstsDoNotDeepenTheStack) {
  testing::ManualContext ctx;
  StartLog log;
  asio::post(ctx.io(), [&] { spawn_inline(ctx.io(), chained(ctx.io(), log, log.next++, 99'999, false)); });
  ctx.poll();
  std::vector<std::size_t> expected(log.next);
  std::iota(expected.begin(), expected.end(), std::size_t{0});
  EXPECT_EQ(log.begun, expected);
  EXPECT_GT(log.next, 100'000u);

  std::size_t ran = 0;
  asio::post(ctx.io(), [&] {
    for (int i = 0; i < 100'000; ++i)
      spawn_inline(ctx.io(), [](std::size_t& ran) -> Task<void> {
        ++ran;
        co_return;
      }(ran));
  });
  ctx.poll();
  EXPECT_EQ(ran, 100'000u);
}

Task<void> fails(std::string what) {
  throw std::runtime_error(what);
  co_return;
}

// A failing task is reported and never reaches its starter, whether it fails at once or after a wait;
// from outside the runtime a start waits for a worker.
TEST(SpawnInline, FailuresAreReportedAndForeignStartsWaitForAWorker) {
  testing::ManualContext ctx;
  std::vector<std::string> ran;
  spawn_inline(ctx.io(), [](std::vector<std::string>& ran) -> Task<void> {
    ran.push_back("foreign");
    co_return;
  }(ran));
  EXPECT_TRUE(ran.empty());

  ::vortiq::testing::capture_stderr();
  asio::post(ctx.io(), [&] {
    spawn_inline(ctx.io(), fails("at once"));
    spawn_inline(ctx.io(), [](asio::io_context& io) -> Task<void> {
      co_await asio::post(io, asio::use_awaitable);
      throw std::runtime_error("after a wait");
    }(ctx.io()));
    spawn_inline(ctx.io(), [](std::vector<std::string>& ran) -> Task<void> {
      ran.push_back("after the failures");
      co_return;
    }(ran));
  });
  ctx.poll();
  const std::string errors = ::vortiq::testing::captured_stderr();
  EXPECT_NE(errors.find("task failed: at once"), std::string::npos) << errors;
  EXPECT_NE(errors.find("task failed: after a wait"), std::string::npos) << errors;
  EXPECT_EQ(ran, (std::vector<std::string>{"foreign", "after the failures"}));
}

// A wait the context does not count as work: the task's handler is only parked until it is resumed.
struct ParkedWait {
  std::optional<asio::any_completion_handler<void()>> handler;

  Task<void> wait() {
    auto park = [this](auto parked) { handler.emplace(std::move(parked)); };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(park, asio::use_awaitable);
  }
  void resume(asio::io_context& io) {
    asio::post(io, [parked = std::move(*handler)]() mutable { std::move(parked)(); });
    handler.reset();
  }
};

// Off a runtime's workers a started task holds the context's work while it waits: the context does not
// run out of work under it, and does once it ends.
TEST(SpawnInline, AWaitingTaskKeepsAPlainContextRunning) {
  asio::io_context io;
  ParkedWait parked;
  bool ended = false;
  asio::post(io, [&] {
    spawn_inline(io, [](ParkedWait& parked, bool& ended) -> Task<void> {
      co_await parked.wait();
      ended = true;
    }(parked, ended));
  });
  io.poll();
  ASSERT_TRUE(parked.handler);
  EXPECT_FALSE(io.stopped()) << "the waiting task's work is still counted";
  parked.resume(io);
  io.poll();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(io.stopped()) << "the ended task's work is given up";
}

// On a real runtime a started task keeps running on the workers after its first wait, and starts from
// threads outside it all run.
TEST(SpawnInline, TasksStartedOnTheRuntimeFinish) {
  Runtime runtime({.worker_threads = 3, .blocking_threads = 2});
  constexpr int kStarts = 3000;
  std::atomic<int> finished{0};
  auto task = [](asio::io_context& io, std::atomic<int>& finished) -> Task<void> {
    co_await asio::post(io, asio::use_awaitable);
    co_await sleep(std::chrono::microseconds(10));
    ++finished;
  };
  post(runtime.io(), [&] {
    for (int i = 0; i < kStarts; ++i) spawn_inline(runtime.io(), task(runtime.io(), finished));
  });
  for (int i = 0; i < kStarts; ++i) spawn_inline(runtime.io(), task(runtime.io(), finished));
  testing::wait_until([&] { return finished == 2 * kStarts; }, "every started task");
}

}  // namespace
}  // namespace vortiq::rt
