#include "vortiq/actions/executor/executionsync/executionsync.hpp"

#include "rt/test_support.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace rt = vortiq::rt;
using vortiq::actions::executor::control::ControlChannel;
using vortiq::actions::executor::executionsync::semaphore_counts;
using vortiq::actions::executor::executionsync::semaphore_enter;
using vortiq::actions::executor::executionsync::SemaphoreGuard;
using vortiq::actions::executor::executionsync::SemaphoreRegistry;
using vortiq::records::action::SemaphoreComparison;
using vortiq::records::action::SemaphoreStruct;
using Admission = std::optional<SemaphoreGuard>;

SemaphoreStruct sem(std::uint64_t limit, std::int32_t priority = 0, std::set<SemaphoreComparison> ec = {},
                    bool returns = false) {
  return SemaphoreStruct{
      .channel = 7, .returns = returns, .ec = std::move(ec), .priority = priority, .parallel_limit = limit};
}

class Semaphores : public testing::Test {
 protected:
  struct Entrant {
    ControlChannel control;
    std::future<Admission> admission;

    bool decided() { return admission.wait_for(0s) == std::future_status::ready; }
    Admission take() {
      if (admission.wait_for(rt::testing::hang_limit) != std::future_status::ready)
        rt::testing::hung("admission");
      return admission.get();
    }
  };

  Entrant enter(const SemaphoreStruct& s) {
    Entrant e;
    entrants.push_back(e.control);
    e.admission =
        boost::asio::co_spawn(runtime.io(), semaphore_enter(registry, s, e.control), boost::asio::use_future);
    return e;
  }
  // An entrant that is admitted at once; the guard is its slot.
  SemaphoreGuard hold(const SemaphoreStruct& s) {
    auto a = enter(s).take();
    EXPECT_TRUE(a.has_value());
    return std::move(*a);
  }
  void wait_waiting(std::size_t n) {
    rt::testing::wait_until([&] { return semaphore_counts(registry, 7).waiting == n; }, "queued waiters");
  }
  std::size_t running() { return semaphore_counts(registry, 7).running; }

  // A waiter a test leaves queued is stopped before the runtime goes: a wait that never ends would keep its
  // own task alive, which the leak check counts against the test.
  void TearDown() override {
    for (const ControlChannel& control : entrants) control.send(1);
    rt::testing::wait_until([&] { return semaphore_counts(registry, 7).waiting == 0; }, "waiters stopped");
  }

  rt::Runtime runtime{{.worker_threads = 4}};
  SemaphoreRegistry registry;
  std::vector<ControlChannel> entrants;  // copies share the channel
};

TEST_F(Semaphores, WaitersAreWokenHighestPriorityFirstOnePerRelease) {
  std::optional<SemaphoreGuard> a = hold(sem(1));
  auto low = enter(sem(1, 5));
  wait_waiting(1);
  auto high = enter(sem(1, 9));
  wait_waiting(2);
  a.reset();
  auto first = high.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(low.decided());
  EXPECT_EQ(running(), 1u);
  first.reset();
  EXPECT_TRUE(low.take());
}

TEST_F(Semaphores, EqualPrioritiesAreServedInArrivalOrder) {
  std::optional<SemaphoreGuard> a = hold(sem(1));
  auto first = enter(sem(1, 3));
  wait_waiting(1);
  auto second = enter(sem(1, 3));
  wait_waiting(2);
  a.reset();
  auto g = first.take();
  ASSERT_TRUE(g);
  EXPECT_FALSE(second.decided());
}

// The release wakes when the count after it is at most the top waiter's own limit; an arrival is admitted
// only below its limit.
TEST_F(Semaphores, ReleaseComparesWithTheTopWaitersOwnLimit) {
  std::vector<SemaphoreGuard> threes;
  for (int i = 0; i < 3; ++i) threes.push_back(hold(sem(3)));
  auto two = enter(sem(2));
  wait_waiting(1);
  threes.pop_back();  // two left: 2 <= 2 wakes it
  auto woken = two.take();
  ASSERT_TRUE(woken);
  EXPECT_EQ(running(), 3u) << "one more than the waiter's own limit";
}

TEST_F(Semaphores, TopWaiterWhoseLimitDoesNotAllowItBlocksTheOthers) {
  std::vector<SemaphoreGuard> fives;
  for (int i = 0; i < 5; ++i) fives.push_back(hold(sem(5)));
  auto strict = enter(sem(1, 9));
  wait_waiting(1);
  auto loose = enter(sem(5, 1));
  wait_waiting(2);
  while (fives.size() > 2) fives.pop_back();  // 4, 3, then 2 running: 9's limit 1 wakes nobody
  EXPECT_EQ(running(), 2u);
  EXPECT_EQ(semaphore_counts(registry, 7).waiting, 2u);
  fives.pop_back();  // 1 running: 9 is woken, and runs beside the last one
  auto woken = strict.take();
  ASSERT_TRUE(woken);
  EXPECT_EQ(running(), 2u);
  EXPECT_FALSE(loose.decided());
}

TEST_F(Semaphores, AWakeReservesTheSlotBeforeTheWaiterResumes) {
  std::optional<SemaphoreGuard> a = hold(sem(1));
  auto waiter = enter(sem(1));
  wait_waiting(1);
  a.reset();
  // Counted at once, so a newcomer finds the channel full even if the waiter has not run yet.
  EXPECT_EQ(running(), 1u);
  EXPECT_FALSE(enter(sem(1, 0, {}, true)).take());
  auto woken = waiter.take();
  EXPECT_TRUE(woken);
}

TEST_F(Semaphores, StoppedWaiterLeavesTheQueueAndTheNextGetsTheWake) {
  std::optional<SemaphoreGuard> a = hold(sem(1));
  auto stopped = enter(sem(1, 9));
  wait_waiting(1);
  auto next = enter(sem(1, 1));
  wait_waiting(2);
  stopped.control.send(2);
  EXPECT_FALSE(stopped.take());
  wait_waiting(1);
  a.reset();
  EXPECT_TRUE(next.take());
}

// Nothing ever releases a channel of limit 0; only the stop ends such a wait.
TEST_F(Semaphores, StopEndsAWaitOnALimitOfZero) {
  auto waiter = enter(sem(0));
  wait_waiting(1);
  EXPECT_FALSE(waiter.decided());
  waiter.control.send(2);
  EXPECT_FALSE(waiter.take());
  EXPECT_EQ(semaphore_counts(registry, 7).waiting, 0u);
}

TEST_F(Semaphores, AlreadyStoppedArrivalOnAFullChannelDoesNotWait) {
  std::optional<SemaphoreGuard> a = hold(sem(1));
  auto late = enter(sem(1));
  late.control.send(1);
  EXPECT_FALSE(late.take());
  EXPECT_EQ(semaphore_counts(registry, 7).waiting, 0u);
}

TEST_F(Semaphores, PreemptionByComparison) {
  using C = SemaphoreComparison;
  const struct {
    std::set<C> ec;
    bool lower, equal, higher;  // which running entries (priorities 3, 5, 7) the arrival (5) stops
  } cases[] = {
      {{}, false, false, false},
      {{C::Less}, true, false, false},
      {{C::Same}, false, true, false},
      {{C::Great}, false, false, true},
      {{C::Less, C::Same, C::Great}, true, true, true},
  };
  for (const auto& c : cases) {
    SemaphoreRegistry local;
    std::vector<ControlChannel> controls(3);
    std::vector<SemaphoreGuard> held;
    const std::int32_t priorities[] = {3, 5, 7};
    for (int i = 0; i < 3; ++i) {
      auto s = sem(3, priorities[i]);
      held.push_back(*rt::testing::run_task(runtime.io(), semaphore_enter(local, s, controls[i])));
    }
    // `return` set: gives up after pre-empting, even though the pre-empted ones have not ended.
    auto arrival = sem(3, 5, c.ec, true);
    EXPECT_FALSE(rt::testing::run_task(runtime.io(), semaphore_enter(local, arrival, ControlChannel())));
    EXPECT_EQ(controls[0].value(), c.lower ? 1u : 0u);
    EXPECT_EQ(controls[1].value(), c.equal ? 1u : 0u);
    EXPECT_EQ(controls[2].value(), c.higher ? 1u : 0u);
  }
}

TEST_F(Semaphores, PreemptingArrivalWaitsForTheSlotItFreed) {
  ControlChannel victim_control;
  auto victim = std::make_shared<std::optional<SemaphoreGuard>>(
      rt::testing::run_task(runtime.io(), semaphore_enter(registry, sem(1, 1), victim_control)));
  ASSERT_TRUE(*victim);
  auto arrival = enter(sem(1, 9, {SemaphoreComparison::Less}));
  rt::testing::wait_until([&] { return victim_control.value() == 1; }, "pre-emption");
  victim->reset();  // the stopped node ends and releases
  EXPECT_TRUE(arrival.take());
}

// Many nodes on one channel at once: never more than the limit hold it, and every one gets through.
TEST_F(Semaphores, ConcurrentArrivalsRespectTheLimitAndAllFinish) {
  constexpr int nodes = 400;
  std::atomic<int> holding{0}, most{0}, done{0};
  for (int i = 0; i < nodes; ++i) {
    rt::spawn(runtime.io(), [&, i]() -> rt::Task<void> {
      auto s = sem(3, i % 5);
      auto guard = co_await semaphore_enter(registry, s, ControlChannel());
      if (guard) {
        const int now = ++holding;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        co_await rt::sleep(100us);
        --holding;
      }
      guard.reset();
      ++done;
    });
  }
  rt::testing::wait_until([&] { return done.load() == nodes; }, "every node");
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(semaphore_counts(registry, 7).running, 0u);
  EXPECT_EQ(semaphore_counts(registry, 7).waiting, 0u);
}

}  // namespace
