#include "vortiq/rt/runtime.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vortiq::rt {
namespace {

TEST(Blocking, ReturnsValueAndRethrowsOnCaller) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  std::promise<std::pair<int, std::string>> done;
  spawn(runtime.io(), [&]() -> Task<void> {
    int value = co_await blocking(runtime.blocking_pool(), [] { return 41 + 1; });
    std::string error;
    try {
      co_await blocking(runtime.blocking_pool(), []() -> void { throw std::runtime_error("disk full"); });
    } catch (const std::exception& e) {
      error = e.what();
    }
    done.set_value({value, error});
  });
  auto [value, error] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(error, "disk full");
}

// Counts how often its copies are destroyed: a job's captures must go exactly once.
struct DropCounter {
  std::shared_ptr<std::atomic<int>> drops = std::make_shared<std::atomic<int>>(0);
  std::string payload = std::string(64, 'x');  // owns memory, as real captures do
  bool armed = true;
  DropCounter() = default;
  DropCounter(const DropCounter& o) = default;
  DropCounter(DropCounter&& o) noexcept : drops(o.drops), payload(std::move(o.payload)) { o.armed = false; }
  ~DropCounter() {
    if (armed) ++*drops;
  }
};

template <class F>
concept TakesTemporaryJob = requires(BlockingPool& pool, F f) {
  blocking(pool, std::move(f));
};

TEST(Blocking, JobsThatOwnResourcesAreNamedAndDroppedOnce) {
  struct Owning {
    std::string text;
    std::size_t operator()() const { return text.size(); }
  };
  struct Trivial {
    int n;
    int operator()() const { return n; }
  };
  static_assert(!TakesTemporaryJob<Owning>, "a temporary job with owned captures must not compile");
  static_assert(TakesTemporaryJob<Trivial>);

  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  DropCounter counter;
  const auto drops = counter.drops;
  std::promise<std::size_t> done;
  spawn(runtime.io(), [&]() -> Task<void> {
    std::size_t total = 0;
    for (int i = 0; i < 50; ++i) {
      auto job = [c = counter] { return c.payload.size(); };
      total += co_await blocking(runtime.blocking_pool(), job);
    }
    done.set_value(total);
  });
  EXPECT_EQ(done.get_future().get(), 50u * 64u);
  // The pool drops the last job just after the caller resumes.
  for (int i = 0; i < 500 && drops->load() < 50; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(drops->load(), 50) << "each job's captured copy is destroyed exactly once";
}

TEST(Blocking, ResumesOnTheCallersExecutor) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto check = [&]() -> Task<std::pair<bool, bool>> {
    const bool ran_on_pool =
        co_await blocking(runtime.blocking_pool(), [] { return !Runtime::on_worker_thread(); });
    co_return std::pair{ran_on_pool, Runtime::on_worker_thread()};
  };
  EXPECT_EQ(testing::run_task(runtime.io(), check()), (std::pair{true, true}));
}

// Work that may last for ever runs on threads of its own: while more of it waits than the pool has threads,
// the pool still runs its own work, and each job's result or exception reaches its caller.
TEST(OwnThread, JobsThatLastNeverHoldThePool) {
  Runtime runtime({.worker_threads = 1, .blocking_threads = 2});
  constexpr int kLasting = 4;
  std::promise<void> release_promise;
  std::shared_future<void> release = release_promise.get_future().share();
  std::atomic<int> started{0};
  std::promise<std::vector<int>> ended;
  std::atomic<int> count{0};
  std::vector<int> results(kLasting);
  for (int i = 0; i < kLasting; ++i) {
    spawn(runtime.io(), [&, i]() -> Task<void> {
      auto lasting = [&started, release, i] {
        ++started;
        release.wait();
        if (i == 0) throw std::runtime_error("ended badly");
        return i;
      };
      try {
        results[i] = co_await own_thread(lasting);
      } catch (const std::exception&) {
        results[i] = -1;
      }
      if (++count == kLasting) ended.set_value(results);
    });
  }
  testing::wait_until([&] { return started == kLasting; }, "the lasting jobs");
  auto pool_work = [&]() -> Task<bool> {
    co_return co_await blocking(runtime.blocking_pool(), [] { return !Runtime::on_worker_thread(); });
  };
  EXPECT_TRUE(testing::run_task(runtime.io(), pool_work()));
  release_promise.set_value();
  EXPECT_EQ(ended.get_future().get(), (std::vector<int>{-1, 1, 2, 3}));
}

// Threads outside the runtime (the UI thread, hook threads) start tasks and post work concurrently.
TEST(Spawn, WorksFromForeignThreadsAndSurvivesAThrowingHandler) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  constexpr int threads = 6, each = 500;
  std::atomic<int> ran{0};
  // A handler that throws, ours or a raw Asio one, is reported and the workers keep running.
  for (int i = 0; i < 3; ++i) {
    post(runtime.io(), [] { throw std::runtime_error("posted function failed"); });
    asio::post(runtime.io(), [] { throw std::runtime_error("raw handler failed"); });
  }
  std::vector<std::thread> foreign;
  for (int t = 0; t < threads; ++t) {
    foreign.emplace_back([&] {
      for (int i = 0; i < each; ++i) {
        if (i % 2 == 0) {
          spawn(runtime.io(), [&]() -> Task<void> {
            ++ran;
            co_return;
          });
        } else {
          post(runtime.io(), [&] { ++ran; });
        }
      }
    });
  }
  for (auto& thread : foreign) thread.join();
  testing::wait_until([&] { return ran == threads * each; }, "foreign spawns");
}

}  // namespace
}  // namespace vortiq::rt
