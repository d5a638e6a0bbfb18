/*
 * Checks three ways for tasks to wake each other: a watched value with a version, a channel for
 * one value, and a notifier that stores at most one permit. Tests on a ManualContext run tasks by
 * explicit polls, so it is known what is ready at each step. Tests on a Runtime race workers
 * against foreign threads, where a lost wake-up shows up as a hang. The select tests make both
 * branches ready at once and check that the losing wait consumed nothing.
 */
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/oneshot.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"
#include "vortiq/rt/watch.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::rt {
namespace {

using testing::ManualContext;
using testing::run_task;
using testing::wait_until;

// ---- Watch ----

TEST(Watch, EverySendMovesTheVersionWatchedOrNot) {
  Watch<int> control(0);
  control.send(1);  // nobody watches yet: the value still changes
  auto rx = control.subscribe();
  EXPECT_EQ(rx.get(), 1);
  EXPECT_FALSE(rx.has_changed()) << "subscribing marks the current value seen";

  control.send(1);  // the same value again still counts
  EXPECT_TRUE(rx.has_changed());
  // The borrowed value still reports the change that this call marks as seen on the receiver,
  // hence true here and false on the next line.
  EXPECT_TRUE(rx.borrow_and_update().has_changed());
  EXPECT_FALSE(rx.has_changed());

  // The callback's result decides whether receivers are told: false leaves the version alone,
  // while the next call raises 1 to 2 and returns true.
  EXPECT_FALSE(control.send_if_modified([](int&) { return false; }));
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(control.send_if_modified([](int& v) { return ++v == 2; }));
  EXPECT_TRUE(rx.has_changed());
  control.send_modify([](int& v) { v *= 10; });
  EXPECT_EQ(*rx.borrow(), 20);
  EXPECT_EQ(control.get(), 20);
}

TEST(Watch, CountsReceiversAndClosesWithItsLastSender) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  std::optional<Watch<std::string>> first(std::in_place, "idle");
  // Copying a Watch adds a sender to the same channel, so the channel closes after both are gone.
  std::optional<Watch<std::string>> second(*first);
  auto rx = first->subscribe();
  {
    auto copy = rx;
    EXPECT_EQ(first->receiver_count(), 2u);
  }
  EXPECT_EQ(first->receiver_count(), 1u);
  EXPECT_EQ(first->sender_count(), 2u);

  // Kept as a named local because the coroutine reaches its captures through the lambda object,
  // which has to outlive the task.
  auto waits = [&]() -> Task<std::vector<bool>> {
    std::vector<bool> results;
    results.push_back(co_await rx.changed());
    results.push_back(co_await rx.changed());
    co_return results;
  };
  std::thread sender([&] {
    first.reset();  // another sender remains: not closed
    second->send("stopping");
    second.reset();  // the last one: receivers see closed
  });
  auto results = run_task(runtime.io(), waits());
  sender.join();
  // Whenever the receiver ran, it sees the unseen value first, then the close.
  EXPECT_EQ(results, (std::vector<bool>{true, false}));
  EXPECT_EQ(rx.get(), "stopping");
  EXPECT_TRUE(rx.is_closed());
  EXPECT_FALSE(run_task(runtime.io(), rx.changed())) << "closed stays closed";
}

// A sender on a foreign thread sends as fast as it can; every receiver still ends on the last value.
TEST(Watch, NoLostWakeUpsUnderContention) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  constexpr int receivers = 4;
  constexpr std::uint64_t sends = 20000;
  // Held in an optional so that the sender thread can destroy the last sender, which is what ends
  // the receivers' loops.
  std::optional<Watch<std::uint64_t>> control(std::in_place, 0);
  std::atomic<int> finished{0};
  std::vector<std::uint64_t> last(receivers, 0);
  for (int r = 0; r < receivers; ++r) {
    // Each receiver subscribes on this thread before the sender starts, so no send comes before
    // its subscription and control is still there.
    spawn(runtime.io(), [&, r, rx = control->subscribe()]() mutable -> Task<void> {
      std::uint64_t previous = 0;
      while (co_await rx.changed()) {
        const auto now = rx.get();
        // A slow receiver may skip values, so they are checked for not going backwards, not for
        // being consecutive.
        EXPECT_GE(now, previous);
        previous = now;
      }
      // Written before the atomic increment, so the test thread can read it once finished has
      // reached the receiver count.
      last[r] = previous;
      ++finished;
    });
  }
  std::thread sender([&] {
    for (std::uint64_t i = 1; i <= sends; ++i) control->send(i);
    control.reset();
  });
  sender.join();
  wait_until([&] { return finished == receivers; }, "watch receivers");
  EXPECT_EQ(last, std::vector<std::uint64_t>(receivers, sends));
}

TEST(Watch, CancelledWaitKeepsTheChangeUnseen) {
  ManualContext ctx;
  Watch<int> control(0);
  auto rx = control.subscribe();
  Notify other;

  // Nothing sent: the other branch wins, and the receiver is still waiting for the next change.
  other.notify_one();
  auto first = ctx.start(select(rx.changed(), other.notified()));
  ctx.poll();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->index(), 1u);
  // The lost wait must not have used up anything: this send has to complete a fresh wait.
  control.send(7);
  auto second = ctx.start(rx.changed());
  ctx.poll();
  EXPECT_EQ(*second, true);

  // Both ready at once: when the watch branch loses, its change is still there to be seen.
  int watch_won = 0, other_won = 0;
  for (int round = 0; round < 64; ++round) {
    control.send(round);
    other.notify_one();
    auto result = ctx.start(select(rx.changed(), other.notified()));
    ctx.poll();
    ASSERT_TRUE(*result);
    if ((*result)->index() == 0) {
      ++watch_won;
      EXPECT_FALSE(rx.has_changed());
      // Takes the leftover permit, which also shows that the losing branch gave it back.
      auto drain = ctx.start(other.notified());  // the losing notify kept its permit
      ctx.poll();
      EXPECT_TRUE(*drain) << "round " << round;
    } else {
      ++other_won;
      EXPECT_TRUE(rx.has_changed()) << "round " << round;
      // Marks the change seen, so that the next round starts from a known state.
      rx.borrow_and_update();
    }
  }
  // Both winners must have occurred, or one of the two losing paths went unchecked.
  EXPECT_GT(watch_won, 0);
  EXPECT_GT(other_won, 0);
}

// ---- Oneshot ----

TEST(Oneshot, DeliversOnceAndReportsAGoneReceiver) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  auto [tx, rx] = Oneshot<std::string>::channel();
  EXPECT_FALSE(tx.is_closed());
  std::thread sender([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send("done")); });
  EXPECT_EQ(run_task(runtime.io(), rx.recv()), "done");
  sender.join();
  // This returns at once with nothing, as the value has been taken and the sender is gone.
  EXPECT_EQ(run_task(runtime.io(), rx.recv()), std::nullopt) << "the value is taken once";

  auto [tx2, rx2] = Oneshot<int>::channel();
  { auto gone = std::move(rx2); }
  EXPECT_TRUE(tx2.is_closed());
  EXPECT_FALSE(tx2.send(1));
}

TEST(Oneshot, DroppedSenderWakesTheReceiver) {
  Runtime runtime({.worker_threads = 2, .blocking_threads = 2});
  {
    auto [tx, rx] = Oneshot<int>::channel();
    // Moving tx into a local ends the sender inside the thread's body, which may come before or
    // after the receiver starts to wait.
    std::thread dropper([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
    EXPECT_EQ(run_task(runtime.io(), rx.recv()), std::nullopt);
    dropper.join();
  }
  {
    // A blocked thread waits; a task drops the sender.
    auto [tx, rx] = Oneshot<int>::channel();
    spawn(runtime.io(), [tx = std::move(tx)]() mutable -> Task<void> {
      auto gone = std::move(tx);
      co_return;
    });
    EXPECT_EQ(rx.recv_blocking(), std::nullopt);
  }
  {
    auto [tx, rx] = Oneshot<int>::channel();
    spawn(runtime.io(), [tx = std::move(tx)]() mutable -> Task<void> {
      tx.send(42);
      co_return;
    });
    EXPECT_EQ(rx.recv_blocking(), 42);
  }
}

// Many short channels, senders on foreign threads racing the receivers' waits; half drop instead of sending.
TEST(Oneshot, NoLostWakeUpsUnderContention) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  constexpr int threads = 6, rounds = 1000;
  std::atomic<long> sum{0};
  std::atomic<long> closed{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&, t] {
      // Each thread waits for its receiver before the next round, so every round races one send or
      // drop against one wait.
      std::binary_semaphore received{0};
      for (int i = 0; i < rounds; ++i) {
        auto [tx, rx] = Oneshot<int>::channel();
        spawn(runtime.io(), [&, rx = std::move(rx)]() mutable -> Task<void> {
          if (auto value = co_await rx.recv()) {
            sum += *value;
          } else {
            ++closed;
          }
          received.release();
        });
        if ((i + t) % 2 == 0) {
          tx.send(1);
        } else {
          auto gone = std::move(tx);
        }
        if (!received.try_acquire_for(testing::hang_limit)) testing::hung("oneshot receiver");
      }
    });
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(sum + closed, long{threads} * rounds);
  // A thread sends in 500 of its 1000 rounds whether t is odd or even. Six threads make 3000
  // values of 1 and 3000 closes, 6000 in all.
  EXPECT_EQ(sum, long{threads} * rounds / 2);
}

TEST(Oneshot, CancelledReceiveLeavesTheValueForTheNextOne) {
  ManualContext ctx;
  auto [tx, rx] = Oneshot<int>::channel();
  Notify other;
  // The stored permit makes this branch ready while the channel is still empty, so the receive is
  // the one cancelled.
  other.notify_one();
  auto lost = ctx.start(select(rx.recv(), other.notified()));
  ctx.poll();
  ASSERT_TRUE(*lost);
  EXPECT_EQ((*lost)->index(), 1u);
  // The value must stay in the channel for the next receive and not go to the cancelled one.
  tx.send(5);
  auto next = ctx.start(rx.recv());
  ctx.poll();
  ASSERT_TRUE(*next);
  // The first dereference gives the optional that says whether the task finished, the second what
  // it received.
  EXPECT_EQ(**next, 5);

  // Value and the other branch ready at once: a losing receive must not have taken the value.
  int recv_won = 0, other_won = 0;
  for (int round = 0; round < 64; ++round) {
    auto [tx, rx] = Oneshot<int>::channel();
    tx.send(round);
    other.notify_one();
    auto result = ctx.start(select(rx.recv(), other.notified()));
    ctx.poll();
    ASSERT_TRUE(*result);
    if ((*result)->index() == 0) {
      ++recv_won;
      EXPECT_EQ(std::get<0>(**result), round);
      auto drain = ctx.start(other.notified());
      ctx.poll();
    } else {
      ++other_won;
      // A receive that took the value before losing would leave this one with nothing.
      auto value = ctx.start(rx.recv());
      ctx.poll();
      EXPECT_EQ(*value, std::optional<int>(round)) << "round " << round;
    }
  }
  EXPECT_GT(recv_won, 0);
  EXPECT_GT(other_won, 0);
}

// ---- Notify ----

TEST(Notify, KeepsOnePermitAndNotifyWaitersStoresNone) {
  ManualContext ctx;
  Notify notify;
  notify.notify_one();
  notify.notify_one();  // permits do not add up
  auto first = ctx.start(notify.notified());
  auto second = ctx.start(notify.notified());
  // Two notifies left one permit: the first wait takes it and the second stays queued until the
  // next notify_one.
  ctx.poll();
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  notify.notify_one();
  ctx.poll();
  EXPECT_TRUE(*second);

  // The optional is filled when the task ends, so the checks below test that a wait finished, not
  // the bool it returned.
  std::vector<std::shared_ptr<std::optional<bool>>> waiting;
  for (int i = 0; i < 3; ++i) waiting.push_back(ctx.start(notify.notified()));
  // The waits have to be queued before notify_waiters, which wakes those already waiting and
  // stores nothing.
  ctx.poll();
  notify.notify_waiters();
  ctx.poll();
  for (auto& w : waiting) EXPECT_TRUE(*w);
  auto later = ctx.start(notify.notified());
  ctx.poll();
  EXPECT_FALSE(*later) << "notify_waiters leaves no permit behind";
  notify.notify_one();
  ctx.poll();
  EXPECT_TRUE(*later);
}

TEST(Notify, NotifyOneWakesInArrivalOrder) {
  ManualContext ctx;
  Notify notify;
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    ctx.start([&, i]() -> Task<void> {
      co_await notify.notified();
      order.push_back(i);
    });
  }
  // Runs all four tasks up to their wait, which fixes the arrival order as 0, 1, 2, 3.
  ctx.poll();
  for (int i = 0; i < 4; ++i) {
    notify.notify_one();
    // Polling after each notify lets the woken task record its number before the next one is
    // woken.
    ctx.poll();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Notify, CancelledWaitLeavesNoWaiterAndGivesAPermitBack) {
  ManualContext ctx;
  Notify notify, other;

  // A queued wait that loses: the next notify_one must become a permit, not go to the dead waiter.
  other.notify_one();
  auto lost = ctx.start(select(notify.notified(), other.notified()));
  ctx.poll();
  ASSERT_TRUE(*lost);
  EXPECT_EQ((*lost)->index(), 1u);
  notify.notify_one();
  // Completes at once just because the notify above became a permit; had it gone to the cancelled
  // wait, this one would hang.
  auto next = ctx.start(notify.notified());
  ctx.poll();
  EXPECT_TRUE(*next);

  // Both hold a permit: the loser had already taken its permit and must put it back.
  int first_won = 0, second_won = 0;
  for (int round = 0; round < 64; ++round) {
    notify.notify_one();
    other.notify_one();
    auto result = ctx.start(select(notify.notified(), other.notified()));
    ctx.poll();
    ASSERT_TRUE(*result);
    (*result)->index() == 0 ? ++first_won : ++second_won;
    // Waits on whichever side lost. If index 0 won, the permit of other must still be there, and
    // the other way round.
    auto drain = ctx.start((*result)->index() == 0 ? other.notified() : notify.notified());
    ctx.poll();
    EXPECT_TRUE(*drain) << "round " << round;
  }
  EXPECT_GT(first_won, 0);
  EXPECT_GT(second_won, 0);
}

// Ping-pong between tasks and between a foreign thread and a task: a lost wake-up stalls a pair.
TEST(Notify, NoLostWakeUpsUnderContention) {
  Runtime runtime({.worker_threads = 4, .blocking_threads = 2});
  constexpr int pairs = 4, rounds = 5000;
  struct Pair {
    Notify ping, pong;
  };
  // Pairs live on the heap, so growth of the vector does not move a Notify that running tasks
  // refer to.
  std::vector<std::unique_ptr<Pair>> tasks;
  std::atomic<int> done{0};
  for (int p = 0; p < pairs; ++p) {
    auto& pair = *tasks.emplace_back(std::make_unique<Pair>());
    spawn(runtime.io(), [&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        // Each side waits for the other's answer, so one permit per direction is enough, and a
        // single lost wake-up stops both tasks.
        pair.ping.notify_one();
        co_await pair.pong.notified();
      }
      ++done;
    });
    spawn(runtime.io(), [&]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        co_await pair.ping.notified();
        pair.pong.notify_one();
      }
      ++done;
    });
  }
  std::vector<std::thread> foreign;
  std::vector<std::unique_ptr<Notify>> pings;
  for (int t = 0; t < 2; ++t) pings.push_back(std::make_unique<Notify>());
  for (int t = 0; t < 2; ++t) {
    auto& ping = *pings[t];
    // Shared by the task and the thread, so it lives until the later of the two lets go.
    auto ack = std::make_shared<std::binary_semaphore>(0);
    spawn(runtime.io(), [&ping, ack]() -> Task<void> {
      for (int i = 0; i < rounds; ++i) {
        co_await ping.notified();
        ack->release();
      }
    });
    foreign.emplace_back([&ping, ack] {
      for (int i = 0; i < rounds; ++i) {
        ping.notify_one();
        // The thread waits for the answer because permits do not add up: two notifies in a row
        // could count as one, and the task would never reach its last round.
        if (!ack->try_acquire_for(testing::hang_limit)) testing::hung("notify from a foreign thread");
      }
    });
  }
  for (auto& thread : foreign) thread.join();
  // Four pairs of two tasks make 8. The foreign threads' tasks are not counted, since the joins
  // above already required all their answers.
  wait_until([&] { return done == 2 * pairs; }, "notify ping-pong");
}

}  // namespace
}  // namespace vortiq::rt
