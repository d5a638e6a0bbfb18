/*
 * Checks the stop signal that running actions share: a channel holding a number, 0 until a stop is
 * sent, whose send fires whatever is armed on it. A relay passes the value on to another channel,
 * a StopWatch lets a task await it, a StopCallback calls a function with it, and sleep_or_stop
 * ends a sleep early. A Trigger sets which values count and whether the value already held is
 * tested on arming. Each armed object fires once at most, and users must arm first and read the
 * value afterwards, or a stop sent in between is lost.
 */
#include "vortiq/actions/executor/control/control.hpp"

#include "rt/test_support.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vortiq::actions::executor::control::ControlChannel;
using vortiq::actions::executor::control::Relay;
using vortiq::actions::executor::control::ScopedRelay;
using vortiq::actions::executor::control::seconds_to_duration;
using vortiq::actions::executor::control::sleep_or_stop;
using vortiq::actions::executor::control::StopCallback;
using vortiq::actions::executor::control::StopWatch;
using vortiq::actions::executor::control::Trigger;
namespace rt = vortiq::rt;
using rt::testing::run_task;

TEST(ControlChannel, SendReplacesTheValueWithNobodyWatching) {
  ControlChannel channel;
  EXPECT_EQ(channel.value(), 0u);
  channel.send(1);
  channel.send(2);
  // A copy is a second handle on the same channel, which is what lets the threads below send
  // through a captured copy.
  ControlChannel copy = channel;
  EXPECT_EQ(copy.value(), 2u);
  EXPECT_TRUE(copy == channel);
  EXPECT_FALSE(ControlChannel() == channel);
}

// The movable relay and the one a frame keeps in place follow the same rules.
template <class R>
class Relays : public ::testing::Test {};
using RelayKinds = ::testing::Types<Relay, ScopedRelay>;
TYPED_TEST_SUITE(Relays, RelayKinds);

// parent -> a -> {b, c}: one send reaches the whole armed tree, with its value, before send returns.
TYPED_TEST(Relays, StopReachesEveryArmedDescendantWithItsValue) {
  ControlChannel parent, a, b, c, unrelated;
  TypeParam to_a(parent, a), to_b(a, b), to_c(a, c);
  parent.send(2);
  EXPECT_EQ(a.value(), 2u);
  EXPECT_EQ(b.value(), 2u);
  EXPECT_EQ(c.value(), 2u);
  EXPECT_EQ(unrelated.value(), 0u);
}

TYPED_TEST(Relays, FiresOnceAndNotAfterItIsDropped) {
  ControlChannel parent, child, other;
  // Armed on the same parent as the dropped relay, so it also shows that removing one relay leaves
  // the others in place.
  TypeParam once(parent, child);
  { TypeParam dropped(parent, other); }
  parent.send(1);
  parent.send(2);
  EXPECT_EQ(child.value(), 1u) << "a later stop in the same run is not relayed";
  EXPECT_EQ(other.value(), 0u);
}

TYPED_TEST(Relays, NextSendIgnoresTheValueHeldWhenArmed) {
  ControlChannel parent, child;
  parent.send(1);
  TypeParam relay(parent, child);
  EXPECT_EQ(child.value(), 0u);
  // The same number is sent again and still fires the relay: what counts is the send, not a change
  // of value.
  parent.send(1);
  EXPECT_EQ(child.value(), 1u);
}

// The uncancel rule: only a value above 1 (cancel all) passes, the held value tested first.
TYPED_TEST(Relays, ThresholdWithCurrentValue) {
  const Trigger cancel_all_only{.above = 1, .current = true};
  ControlChannel parent, child;
  TypeParam relay(parent, child, cancel_all_only);
  // A value at or below the threshold does not use up the relay: 1 is not above 1, so it stays
  // armed and the 2 sent next gets through.
  parent.send(1);
  EXPECT_EQ(child.value(), 0u);
  parent.send(2);
  EXPECT_EQ(child.value(), 2u);

  ControlChannel cancelled, late;
  cancelled.send(2);
  // The held 2 is above 1, so the relay fires while it is being constructed, with no send after
  // it.
  TypeParam at_once(cancelled, late, cancel_all_only);
  EXPECT_EQ(late.value(), 2u);
}

TEST(Relay, MovedRelayStaysArmed) {
  ControlChannel parent, child;
  std::vector<Relay> relays;
  relays.emplace_back(parent, child);
  // The vector has to reallocate, which destroys the relay's old object. The parent must by then
  // reach the new one, or the send would be lost.
  relays.reserve(16);  // moves the relay
  parent.send(1);
  EXPECT_EQ(child.value(), 1u);
}

// With one nested call per link, 199999 links would be likely to exhaust the stack. The value is
// checked right after send, so the whole chain has to be walked within that one call.
TEST(Relay, DeepChainDoesNotRecurse) {
  constexpr int depth = 200000;
  std::vector<ControlChannel> channels(depth);
  std::vector<Relay> relays;
  relays.reserve(depth - 1);
  for (int i = 0; i + 1 < depth; ++i) relays.emplace_back(channels[i], channels[i + 1]);
  channels.front().send(2);
  EXPECT_EQ(channels.back().value(), 2u);
}

TEST(StopWatch, FiresWithTheValueAndOnlyOnce) {
  rt::Runtime runtime({.worker_threads = 2});
  ControlChannel channel;
  auto watch = StopWatch::next_send(channel);
  // Sent before any task awaits the watch: the value must be kept from the moment of arming until
  // fired() is awaited.
  channel.send(2);
  EXPECT_EQ(run_task(runtime.io(), watch.fired()), 2u);
  channel.send(1);
  // The index tells which of the two ended first: 0 is the watch, 1 the sleep.
  auto again = run_task(runtime.io(), rt::select(watch.fired(), rt::sleep(20ms)));
  EXPECT_EQ(again.index(), 1u) << "a spent watch never completes";
}

TEST(StopWatch, StepWatchFiresAtOnceOnAStoppedChannel) {
  rt::Runtime runtime({.worker_threads = 2});
  ControlChannel channel;
  channel.send(1);
  auto step = StopWatch::stop(channel);
  EXPECT_EQ(run_task(runtime.io(), step.fired()), 1u);
  // The channel still holds 1, but this kind of watch does not test the held value, unlike the one
  // above.
  auto loop = StopWatch::next_send(channel);
  auto won = run_task(runtime.io(), rt::select(loop.fired(), rt::sleep(20ms)));
  EXPECT_EQ(won.index(), 1u) << "a loop watch waits for a send after arming";
}

TEST(StopWatch, WakesAWaitingTaskFromAnotherThread) {
  rt::Runtime runtime({.worker_threads = 2});
  ControlChannel channel;
  auto watch = StopWatch::stop(channel);
  std::thread sender([channel] {
    std::this_thread::sleep_for(5ms);
    channel.send(1);
  });
  // The sleep is far too long to win, so index 0 means that the send from the other thread woke
  // the task.
  auto won = run_task(runtime.io(), rt::select(watch.fired(), rt::sleep(24h)));
  sender.join();
  EXPECT_EQ(won.index(), 0u);
}

TEST(StopCallback, CalledOnceWithTheValueAndNotOnceDropped) {
  ControlChannel channel;
  std::vector<std::uint64_t> calls, dropped_calls;
  StopCallback callback(channel, {}, [&](std::uint64_t v) { calls.push_back(v); });
  {
    StopCallback dropped(channel, {}, [&](std::uint64_t v) { dropped_calls.push_back(v); });
  }
  channel.send(2);
  channel.send(1);
  EXPECT_EQ(calls, std::vector<std::uint64_t>{2});
  EXPECT_TRUE(dropped_calls.empty());
  // The channel holds 1 from the last send and 1 is above 0, so the callback runs inside its
  // constructor. The first callback was used up by the 2, so it adds nothing.
  StopCallback late(channel, {.above = 0, .current = true}, [&](std::uint64_t v) { calls.push_back(v); });
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{2, 1})) << "the held value, at once";
}

// On an io_context's executor and on any other (a strand here), which get timers of different types.
TEST(SleepOrStop, EndsByTimeOrByStop) {
  rt::Runtime runtime({.worker_threads = 2});
  auto strand = boost::asio::make_strand(runtime.io());
  for (const bool on_strand : {false, true}) {
    const auto sleep = [&](std::chrono::nanoseconds duration, ControlChannel channel) {
      if (!on_strand) return run_task(runtime.io(), sleep_or_stop(duration, channel));
      auto done = boost::asio::co_spawn(strand, sleep_or_stop(duration, channel), boost::asio::use_future);
      // The wait is bounded because get() on its own would block for good if the sleep were never
      // woken.
      if (done.wait_for(rt::testing::hang_limit) != std::future_status::ready) rt::testing::hung("sleep");
      return done.get();
    };
    ControlChannel channel;
    // The result is false when the time ran out and true when a stop ended the sleep. A negative
    // duration counts as time already run out.
    EXPECT_FALSE(sleep(1ms, channel)) << on_strand;
    EXPECT_FALSE(sleep(-5s, channel)) << on_strand;
    std::thread stopper([channel] {
      std::this_thread::sleep_for(5ms);
      channel.send(1);
    });
    EXPECT_TRUE(sleep(24h, channel)) << on_strand;
    stopper.join();
    // Adding this duration to the current time would overflow the clock's 64 bits. The channel
    // still holds the stopper's 1, so the sleep has to return at once.
    EXPECT_TRUE(sleep(std::chrono::nanoseconds::max(), channel)) << "already stopped, " << on_strand;
  }
}

// Many sleeps stopped at about the moment they start: none is left waiting.
TEST(SleepOrStop, StopsRacingTheStartAreNeverLost) {
  rt::Runtime runtime({.worker_threads = 4});
  constexpr int sleeps = 500;
  std::vector<ControlChannel> channels(sleeps);
  std::atomic<int> ended{0};
  for (auto& channel : channels) {
    // Each task takes its own copy of the channel, while the counter is shared by reference and
    // must outlive them all, which the wait at the end ensures.
    rt::spawn(runtime.io(), [&ended, channel]() -> rt::Task<void> {
      co_await sleep_or_stop(24h, channel);
      ++ended;
    });
  }
  // The tasks are still starting on four threads, so a send may come before its sleep has armed or
  // after. The first kind is caught only if the sleep also looks at the held value.
  for (auto& channel : channels) channel.send(2);
  rt::testing::wait_until([&] { return ended.load() == sleeps; }, "every sleep");
}

// The repeat loop's rule: arm, then read. A run that read 0 must get every later stop.
TEST(ControlChannel, ArmThenReadLosesNoStopUnderRaces) {
  ControlChannel parent;
  struct Armed {
    ControlChannel child;
    Relay relay;
  };
  std::vector<std::vector<std::unique_ptr<Armed>>> kept(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Every thread fills its own list, so no lock is needed, and the outer vector has its full
    // size already, so the references stay valid.
    threads.emplace_back([&parent, &mine = kept[t]] {
      for (int i = 0; i < 2000; ++i) {
        ControlChannel child;
        auto armed = std::make_unique<Armed>(Armed{child, Relay(parent, child)});
        // The relay is armed by now. Reading first would leave a gap: a stop sent between the read
        // and the arming would be missed, since a default relay ignores the value already held.
        if (parent.value() != 0) return;  // the run would end here
        // Keeping the pair keeps its relay armed. Only runs that read 0 get here, so each of them
        // must see the stop later.
        mine.push_back(std::move(armed));
      }
    });
  }
  std::this_thread::sleep_for(1ms);
  parent.send(1);
  for (auto& t : threads) t.join();
  for (const auto& list : kept) {
    for (const auto& armed : list) ASSERT_EQ(armed->child.value(), 1u);
  }
}

// The largest count of nanoseconds is about 9.22e18, so 9.3e9 seconds, or 9.3e18 nanoseconds,
// gives the maximum. Converting such a double directly would be undefined. NaN needs care as well,
// because every ordered comparison with it is false; it becomes zero, like the negative values.
TEST(Durations, SaturateInsteadOfOverflowing) {
  using std::chrono::nanoseconds;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double seconds;
    nanoseconds expected;
  } cases[] = {
      {0.0, 0ns},
      {-1.0, 0ns},
      {-inf, 0ns},
      {nan, 0ns},
      {0.3, 300ms},
      {1.5, 1500ms},
      {1e-9, 1ns},
      {9.3e9, nanoseconds::max()},
      {1e300, nanoseconds::max()},
      {inf, nanoseconds::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(seconds_to_duration(c.seconds), c.expected) << c.seconds;
}

}  // namespace
