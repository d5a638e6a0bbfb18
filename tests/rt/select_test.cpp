#include "vortiq/rt/select.hpp"
#include "vortiq/rt/async_mutex.hpp"
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/watch.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace vortiq::rt {
namespace {

using namespace std::chrono_literals;
using testing::ManualContext;
using testing::run_task;

struct NoDefault {
  explicit NoDefault(int v) : value(v) {}
  int value;
};

Task<NoDefault> make_no_default(Notify& go, int value) {
  co_await go.notified();
  co_return NoDefault(value);
}

Task<int> fail_after(Notify& go) {
  co_await go.notified();
  throw std::runtime_error("branch failed");
}

// The executor's shape: a long delay raced against a stop signal; the delay must be cancelled, not awaited.
TEST(Select, StopSignalCutsADelayShort) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  Watch<std::uint64_t> control(0);
  auto stop = control.subscribe();
  std::thread stopper([&] { control.send(1); });
  auto won = run_task(runtime.io(), select(sleep(24h), stop.changed()));
  stopper.join();
  ASSERT_EQ(won.index(), 1u);
  EXPECT_TRUE(std::get<1>(won));
  EXPECT_EQ(stop.get(), 1u);
}

TEST(Select, ReturnsTheWinnersValueOrRethrowsItsError) {
  ManualContext ctx;
  Notify a, b;
  b.notify_one();
  auto value = ctx.start([&]() -> Task<std::pair<std::size_t, int>> {
    auto won = co_await select(make_no_default(a, 1), make_no_default(b, 2), sleep(24h));
    co_return std::pair{won.index(), won.index() == 1 ? std::get<1>(won).value : -1};
  });
  ctx.poll();
  EXPECT_EQ(*value, (std::pair<std::size_t, int>{1, 2}));

  Notify fail, never;
  fail.notify_one();
  auto failing = [&]() -> Task<std::string> {
    try {
      co_await select(fail_after(fail), never.notified());
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no error";
  };
  auto error = ctx.start(failing);
  ctx.poll();
  EXPECT_EQ(*error, "branch failed");
  never.notify_one();  // the losing wait left: the notification is kept as a permit
  auto after = ctx.start(never.notified());
  ctx.poll();
  EXPECT_TRUE(*after);
}

// Several branches ready at once: each one wins sometimes.
TEST(Select, ReadyBranchesWinInRandomOrder) {
  ManualContext ctx;
  Notify n[3];
  int wins[3] = {0, 0, 0};
  for (int round = 0; round < 150; ++round) {
    for (auto& notify : n) notify.notify_one();
    auto result = ctx.start(select(n[0].notified(), n[1].notified(), n[2].notified()));
    ctx.poll();
    ASSERT_TRUE(*result);
    ++wins[(*result)->index()];
    // The losers put their permits back: exactly one notified() per loser completes now.
    for (std::size_t i = 0; i < 3; ++i) {
      if (i == (*result)->index()) continue;
      auto drain = ctx.start(n[i].notified());
      ctx.poll();
      ASSERT_TRUE(*drain) << "round " << round << " branch " << i;
    }
  }
  for (int w : wins) EXPECT_GT(w, 0);
}

// Cancelling a select cancels its branches, which leave their primitives usable.
TEST(Select, CancellingTheSelectCancelsItsBranches) {
  ManualContext ctx;
  Notify inner_a, inner_b, outer;
  auto result = ctx.start(select(select(inner_a.notified(), inner_b.notified(), never()), outer.notified()));
  ctx.poll();
  EXPECT_FALSE(*result);
  outer.notify_one();
  ctx.poll();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->index(), 1u);
  inner_a.notify_one();
  inner_b.notify_one();
  auto a = ctx.start(inner_a.notified());
  auto b = ctx.start(inner_b.notified());
  ctx.poll();
  EXPECT_TRUE(*a);
  EXPECT_TRUE(*b);
}

// A task left waiting when its context goes is freed with the context, whatever it waits for: a wait that
// kept itself would keep the select around it and the task that awaits the select.
TEST(Select, ATaskLeftWaitingIsFreedWithItsContext) {
  const auto holding = [](std::shared_ptr<int>, Task<void> wait) -> Task<void> { co_await std::move(wait); };
  const auto in_select = [](Task<void> wait) -> Task<void> {
    (void)co_await select(std::move(wait), sleep(24h));
  };
  const struct {
    const char* what;
    Task<void> (*wait)();
  } cases[] = {
      {"a delay", [] { return sleep(24h); }},
      {"the wait cancellation alone ends", [] { return never(); }},
  };
  for (const auto& c : cases) {
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (selected ? ", in a select" : ""));
      std::weak_ptr<int> alive;
      {
        ManualContext ctx;
        auto held = std::make_shared<int>(0);
        alive = held;
        auto result = ctx.start(holding(std::move(held), selected ? in_select(c.wait()) : c.wait()));
        ctx.poll();
        EXPECT_FALSE(*result) << "still waiting";
      }
      EXPECT_TRUE(alive.expired());
    }
  }
}

// What a loser was handed (a lock granted as it lost, say) is given back before select returns: a caller
// that finds the lock still taken, or frees the mutex, after its select would race the loser's release.
struct LateProbe {
  std::atomic<int>* resumed = nullptr;  // how often the caller has come back from its select
  std::atomic<int>* late = nullptr;     // probes let go of while the caller went on
  LateProbe(std::atomic<int>* r, std::atomic<int>* l) : resumed(r), late(l) {}
  LateProbe(LateProbe&& other) noexcept
      : resumed(std::exchange(other.resumed, nullptr)), late(std::exchange(other.late, nullptr)) {}
  LateProbe& operator=(LateProbe&&) = delete;
  ~LateProbe() {
    if (resumed == nullptr) return;
    const int before = *resumed;
    std::this_thread::sleep_for(5ms);  // time for another worker to resume the caller
    if (*resumed != before) ++*late;
  }
};

TEST(Select, WhatALoserWasHandedIsGivenBackBeforeSelectReturns) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 1});
  std::atomic<bool> finished{false};
  std::atomic<int> resumed{0}, late{0}, probe_lost{0};
  spawn(runtime.io(), [&]() -> Task<void> {
    for (int round = 0; round < 100; ++round) {
      // Both branches are ready at once; the random start order makes each of them lose sometimes.
      auto ready_number = []() -> Task<int> { co_return 1; };
      auto ready_probe = [&]() -> Task<LateProbe> { co_return LateProbe(&resumed, &late); };
      auto won = co_await select(ready_number(), ready_probe());
      ++resumed;
      if (won.index() == 0) {
        ++probe_lost;
      } else {
        std::get<1>(won).resumed = nullptr;  // the winner is the caller's to let go of
      }
    }
    finished = true;
  });
  testing::wait_until([&] { return finished.load(); }, "the selects");
  ASSERT_GT(probe_lost.load(), 0) << "the probe never lost";
  EXPECT_EQ(late.load(), 0) << "of " << probe_lost.load() << " lost probes";
}

// Grants and notifications racing cancellations across threads: a grant lost to a cancelled branch would
// leave the mutex locked for ever and stall every task.
TEST(Select, LockAndNotifyRacesLoseNothing) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  AsyncMutex mutex;
  Notify poke;
  constexpr int tasks = 6, rounds = 3000;
  std::atomic<int> inside{0}, done{0}, locked{0}, poked{0};
  std::atomic<bool> overlap{false}, stop_poking{false};
  for (int t = 0; t < tasks; ++t) {
    spawn(runtime.io(), [&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        auto won = co_await select(mutex.lock(), poke.notified());
        if (won.index() == 0) {
          if (inside.fetch_add(1) != 0) overlap = true;
          inside.fetch_sub(1);
          ++locked;
        } else {
          ++poked;
        }
      }
      ++done;
    });
  }
  std::thread poker([&] {
    while (!stop_poking) {
      poke.notify_one();
      std::this_thread::yield();
    }
  });
  testing::wait_until([&] { return done == tasks; }, "racing selects");
  stop_poking = true;
  poker.join();
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(locked + poked, tasks * rounds);
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_EQ(mutex.queue_length(), 0u);
}

}  // namespace
}  // namespace vortiq::rt
