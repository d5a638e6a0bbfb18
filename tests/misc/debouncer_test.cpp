/*
 * Checks that bursts of signals are merged into single delayed runs, that one entry never overlaps
 * itself, and that closing waits for pending work. Actions run on a runtime's threads while the
 * tests signal from their own; Runs and ScriptedSaver record what happened under a lock and let a
 * test wait with a bound. Times are mostly checked as lower bounds, since a busy machine can delay
 * a run but must not hasten it. A flush closes the debouncer, so it comes after the signals that
 * are meant to count, and exact counts are taken after it to catch a surplus run.
 */
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "output_capture.hpp"

#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using vortiq::misc::debouncer::Debouncer;
using Clock = std::chrono::steady_clock;

namespace {

// Records the runs of one action: when each started and ended, and the most that ran at once.
class Runs {
 public:
  // The work time is how long each run sleeps; a long one gives a test time to signal while the
  // run is still going.
  explicit Runs(std::chrono::milliseconds work = 0ms) : work_(work) {}

  // The action holds a pointer to this object, so the object must outlive every run. The tests
  // that signal it flush before it goes out of scope.
  vortiq::misc::debouncer::Action action() {
    return [this] {
      const auto start = Clock::now();
      const int now_running = ++running_;
      int seen = max_running_.load();
      // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
      // the stored value is at least now_running, whichever thread put it there.
      while (now_running > seen && !max_running_.compare_exchange_weak(seen, now_running)) {
      }
      if (work_ > 0ms) std::this_thread::sleep_for(work_);
      --running_;
      // Start and end are stored together once the run is over, so both lists have equal length
      // and count() means finished runs, not started ones.
      std::lock_guard lock(mutex_);
      starts_.push_back(start);
      ends_.push_back(Clock::now());
      changed_.notify_all();
    };
  }

  // Waits (bounded) until `n` runs ended.
  bool wait_for(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate covers runs that ended before the wait began. The result is false if the bound
    // passes first.
    return changed_.wait_for(lock, bound, [&] { return starts_.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return starts_.size();
  }
  Clock::time_point start(std::size_t i) {
    std::lock_guard lock(mutex_);
    return starts_.at(i);
  }
  Clock::time_point end(std::size_t i) {
    std::lock_guard lock(mutex_);
    return ends_.at(i);
  }
  // Needs no lock and rises as soon as a run starts, so a test can also use it to notice a run
  // that is still working.
  int max_running() const { return max_running_.load(); }

 private:
  std::chrono::milliseconds work_;
  std::atomic<int> running_{0};
  std::atomic<int> max_running_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> starts_, ends_;
};

class DebouncerTest : public ::testing::Test {
 protected:
  // Declared before the debouncer that uses it, so it is built first and destroyed last.
  vortiq::rt::Runtime runtime_{vortiq::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 4}};
  Debouncer debouncer_{runtime_};
};

constexpr auto kDelay = 150ms;

TEST_F(DebouncerTest, BurstRunsOnceOneDelayAfterTheLastSignal) {
  Runs runs;
  ASSERT_TRUE(debouncer_.register_saver("config-save", kDelay, runs.action()));
  const auto first = Clock::now();
  // With the signal half a delay later, a timer that was not restarted would fire about 150 ms
  // after the first signal; the right one fires no earlier than 225 ms after it.
  for (int i = 0; i < 10; ++i) debouncer_.debounce("config-save");
  std::this_thread::sleep_for(kDelay / 2);
  const auto last = Clock::now();
  debouncer_.debounce("config-save");
  ASSERT_TRUE(runs.wait_for(1));
  // Waiting for one run does not rule out a second; the flush lets any that is pending finish
  // before the count.
  debouncer_.flush();
  EXPECT_GE(runs.start(0), last + kDelay);
  // A stalled test thread could let the first delay run out between the signals.
  if (last - first < kDelay) {
    EXPECT_EQ(runs.count(), 1u);
  }
}

TEST_F(DebouncerTest, SignalDuringARunArmsOneMoreRunAfterIt) {
  // The run outlasts the delay, 200 ms against 150, so a delay counted from the signal alone could
  // end while the first run is still working.
  Runs runs(200ms);
  ASSERT_TRUE(debouncer_.register_saver("current-profile", kDelay, runs.action()));
  debouncer_.debounce("current-profile");
  // Signal three times while the first run works: they merge into one further run.
  while (runs.max_running() == 0) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 3; ++i) debouncer_.debounce("current-profile");
  // The exit flush starts during the first run and must wait for the second one too.
  debouncer_.flush();
  ASSERT_EQ(runs.count(), 2u);
  // The delay of the second run counts from the end of the first, not from the signals.
  EXPECT_GE(runs.start(1), runs.end(0) + kDelay);
  EXPECT_EQ(runs.max_running(), 1) << "one entry ran twice at once";
}

TEST_F(DebouncerTest, ConcurrentSignalsNeverRunAnEntryTwiceAtOnce) {
  // A run takes four times the delay, and each thread keeps signalling for at least 40 ms, so
  // signals keep arriving while a run is under way.
  Runs runs(20ms);
  ASSERT_TRUE(debouncer_.register_saver("profiles", 5ms, runs.action()));
  std::vector<std::thread> signallers;
  for (int t = 0; t < 4; ++t) {
    signallers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        debouncer_.debounce("profiles");
        std::this_thread::sleep_for(200us);
      }
    });
  }
  // All signals must be in before the flush, which closes the debouncer.
  for (auto& s : signallers) s.join();
  debouncer_.flush();
  // How many signals merge depends on scheduling, so only the lower bound is certain.
  EXPECT_GE(runs.count(), 1u);
  EXPECT_EQ(runs.max_running(), 1);
}

TEST_F(DebouncerTest, SubscriptionUnderTwoNamesIsOneEntry) {
  Runs first, second;
  const std::vector<std::string> names = {"actions::changed", "triggers::changed"};
  // Two subscribers share the same pair of names. Each must run once, although both names are
  // signalled.
  ASSERT_TRUE(debouncer_.subscribe(names, kDelay, first.action()));
  ASSERT_TRUE(debouncer_.subscribe(names, kDelay, second.action()));
  const auto t0 = Clock::now();
  debouncer_.debounce("actions::changed");
  std::this_thread::sleep_for(50ms);
  const auto last = Clock::now();
  debouncer_.debounce("triggers::changed");
  debouncer_.flush();
  for (Runs* runs : {&first, &second}) {
    ASSERT_GE(runs->count(), 1u);
    // The second name restarts the delay that the first one began, so the run is measured from the
    // later signal.
    EXPECT_GE(runs->start(0), last + kDelay);
    // The exact count holds only if the second signal really came within the delay, which a
    // stalled thread could prevent.
    if (last - t0 < kDelay) {
      EXPECT_EQ(runs->count(), 1u);
    }
  }
}

TEST_F(DebouncerTest, EveryEntryOfANameRunsOnItsOwnTiming) {
  Runs slow, fast;
  ASSERT_TRUE(debouncer_.register_saver("config-save", 300ms, slow.action()));
  ASSERT_TRUE(debouncer_.register_saver("config-save", 50ms, fast.action()));
  const auto signalled = Clock::now();
  debouncer_.debounce("config-save");
  // Returns only after the slower entry has run, so both counts are final.
  debouncer_.flush();
  ASSERT_EQ(slow.count(), 1u);
  ASSERT_EQ(fast.count(), 1u);
  EXPECT_GE(slow.start(0), signalled + 300ms);
  EXPECT_GE(fast.start(0), signalled + 50ms);
  // A second registration under the same name neither replaces the first nor takes over its delay.
  EXPECT_LT(fast.start(0), slow.start(0));
}

TEST_F(DebouncerTest, NamesWithoutEntriesDoNothing) {
  Runs runs;
  ASSERT_TRUE(debouncer_.register_saver("current-profile", 10ms, runs.action()));
  debouncer_.debounce("widgets::changed");
  // Names are compared with their case, so this is not the registered entry.
  debouncer_.debounce("Current-profile");
  debouncer_.flush();  // nothing pending: returns at once
  EXPECT_EQ(runs.count(), 0u);
}

TEST_F(DebouncerTest, UnsubscribeRemovesTheNameButAnArmedRunStillHappens) {
  Runs runs;
  auto id = debouncer_.subscribe({"actions::changed"}, kDelay, runs.action());
  ASSERT_TRUE(id);
  debouncer_.debounce("actions::changed");
  // Comes while the delay is still running: the armed run is kept, and only later signals find
  // nothing.
  debouncer_.unsubscribe(*id);
  ASSERT_TRUE(runs.wait_for(1));
  debouncer_.debounce("actions::changed");
  debouncer_.unsubscribe(*id);  // unknown id: nothing changes
  debouncer_.flush();
  EXPECT_EQ(runs.count(), 1u);
}

TEST_F(DebouncerTest, FlushWaitsOutThePendingDelayThenCloses) {
  Runs runs;
  ASSERT_TRUE(debouncer_.register_saver("config-save", 300ms, runs.action()));
  const auto signalled = Clock::now();
  debouncer_.debounce("config-save");
  // About 200 ms of the delay are left when the flush starts. It must wait them out, neither
  // running early nor dropping the save.
  std::this_thread::sleep_for(100ms);
  debouncer_.flush();
  ASSERT_EQ(runs.count(), 1u);
  EXPECT_GE(runs.start(0), signalled + 300ms);
  EXPECT_TRUE(debouncer_.closed());

  // Closed: signals and registrations do nothing.
  debouncer_.debounce("config-save");
  EXPECT_FALSE(debouncer_.register_saver("config-save", 1ms, runs.action()));
  EXPECT_FALSE(debouncer_.subscribe({"actions::changed"}, 1ms, runs.action()));
  // Longer than the 300 ms delay, so a run armed after the close would have shown by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(runs.count(), 1u);
}

TEST_F(DebouncerTest, ThrowingActionLeavesItsEntryIdle) {
  std::atomic<int> calls{0};
  ASSERT_TRUE(debouncer_.register_saver("config-save", 10ms, [&] {
    // Only the first call throws; the second shows that the entry can be armed again.
    if (++calls == 1) throw std::runtime_error("disk full");
  }));
  ::vortiq::testing::capture_stderr();
  debouncer_.debounce("config-save");
  while (calls.load() == 0) std::this_thread::sleep_for(1ms);
  // The counter rises before the throw, so this signal may arrive while the first run is still
  // failing. Either way it must lead to a second run.
  debouncer_.debounce("config-save");
  // The flush runs on another thread so that the wait for it can have a bound.
  auto exit = std::async(std::launch::async, [&] { debouncer_.flush(); });
  const bool finished = exit.wait_for(10s) == std::future_status::ready;
  const std::string err = ::vortiq::testing::captured_stderr();
  ASSERT_TRUE(finished) << "flush hangs after a failed action";
  EXPECT_EQ(calls.load(), 2);
  // An exact match: one line for the failed run, nothing for the one that worked.
  EXPECT_EQ(err, "debounced action \"config-save\" failed: disk full\n");
}

// A saver whose runs fail or succeed as its script says (the last entry repeats), and what the failure sink
// was told.
class ScriptedSaver {
 public:
  // The script needs at least one entry, as the last one is repeated for later calls.
  explicit ScriptedSaver(std::vector<bool> succeeds) : succeeds_(std::move(succeeds)) {}

  vortiq::misc::debouncer::Saver saver() {
    return [this]() -> vortiq::misc::debouncer::SaveResult {
      std::lock_guard lock(mutex_);
      // With {false, true}, call 0 fails, call 1 succeeds, and every later call stays on index 1
      // and succeeds.
      const bool ok = succeeds_[std::min(calls_, succeeds_.size() - 1)];
      ++calls_;
      changed_.notify_all();
      if (ok) return {};
      return vortiq::unexpected(std::string("No space left on device"));
    };
  }
  // Notes each report as "name: reason", so a test can check both the wording and how often the
  // user was told.
  vortiq::misc::debouncer::FailureSink sink() {
    return [this](std::string_view name, const std::string& reason) {
      std::lock_guard lock(mutex_);
      told_.push_back(std::string(name) + ": " + reason);
    };
  }
  bool wait_calls(std::size_t n, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return calls_ >= n; });
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }

 private:
  std::vector<bool> succeeds_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t calls_ = 0;
  std::vector<std::string> told_;
};

// A save that fails is kept and tried again until it is written: after a back-off, on the next change, and
// at the exit flush; the user is told once per run of failures, and the flush never hangs on a save that
// keeps failing.
TEST(DebouncerFailedSaves, AreKeptAndTriedAgainUntilWritten) {
  using vortiq::misc::debouncer::RetryPolicy;
  // What happens after the first failed run: wait for the back-off, signal again, or go straight
  // to one of the two exits.
  enum class Then { Wait, Signal, Flush, FlushNow };
  struct Case {
    const char* what;
    std::vector<bool> succeeds;
    RetryPolicy retry;
    Then then;
    std::size_t calls;  // runs once everything has settled
    std::size_t told;
  };
  // An hour is far beyond any wait in this test, so with this policy a retry can only come from a
  // signal or the exit.
  constexpr auto kNever = std::chrono::hours(1);
  // The told column counts runs of failures, not failures: {false, false, true} fails twice but is
  // told once, while {false, true, false, true} has a success in between and is told twice. A save
  // that never works gets its first try and one more at exit, hence 2 calls.
  const Case cases[] = {
      {"back-off retries until it works", {false, false, true}, {20ms, 40ms}, Then::Wait, 3, 1},
      {"the next change retries", {false, true}, {kNever, kNever}, Then::Signal, 2, 1},
      {"the exit flush retries at once", {false, true}, {kNever, kNever}, Then::Flush, 2, 1},
      {"a signalled exit retries at once", {false, true}, {kNever, kNever}, Then::FlushNow, 2, 1},
      {"a save failing for good is given up at exit", {false}, {kNever, kNever}, Then::Flush, 2, 1},
      {"told again after a success", {false, true, false, true}, {kNever, kNever}, Then::Signal, 4, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own runtime and debouncer, since the flush at its end closes them for
    // good.
    vortiq::rt::Runtime runtime{vortiq::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
    Debouncer debouncer{runtime, c.retry};
    ScriptedSaver saver(c.succeeds);
    debouncer.set_failure_sink(saver.sink());
    ASSERT_TRUE(debouncer.register_saver("config-save", 10ms, saver.saver()));
    ::vortiq::testing::capture_stderr();
    debouncer.debounce("config-save");
    // Every script starts with a failure, so from here on there is a failed save to retry.
    ASSERT_TRUE(saver.wait_calls(1));
    switch (c.then) {
      case Then::Wait:
        ASSERT_TRUE(saver.wait_calls(c.calls)) << "no retry";
        break;
      case Then::Signal:
        // Run 1 is already done. Waiting for each run before the next signal keeps two signals
        // from merging into one.
        for (std::size_t run = 2; run <= c.calls; ++run) {
          debouncer.debounce("config-save");
          ASSERT_TRUE(saver.wait_calls(run)) << "the change did not retry the save";
        }
        break;
      case Then::Flush:
      case Then::FlushNow:
        break;
    }
    auto exit = std::async(std::launch::async, [&] {
      if (c.then == Then::FlushNow) {
        debouncer.flush_now();
      } else {
        debouncer.flush();
      }
    });
    // The bound is far below the hour of back-off, so a flush that waited for the retry time would
    // not settle.
    const bool settled = exit.wait_for(30s) == std::future_status::ready;
    (void)::vortiq::testing::captured_stderr();
    ASSERT_TRUE(settled) << "the exit flush hangs";
    EXPECT_EQ(saver.calls(), c.calls);
    // Builds a list of c.told equal messages, so both the number and the text are compared.
    EXPECT_EQ(saver.told(), std::vector<std::string>(c.told, "config-save: No space left on device"));
  }
}

// An exit asked for by a signal runs what is pending at once, savers and subscribers alike.
TEST(DebouncerFlushNow, RunsPendingActionsWithoutWaitingOutTheirDelay) {
  vortiq::rt::Runtime runtime{vortiq::rt::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  Debouncer debouncer{runtime};
  Runs saver, subscriber;
  constexpr auto kLong = 90s;  // far beyond the wait below, yet a flush that waits it out still ends
  ASSERT_TRUE(debouncer.register_saver("config-save", kLong, saver.action()));
  ASSERT_TRUE(debouncer.subscribe({"actions::changed"}, kLong, subscriber.action()));
  debouncer.debounce("config-save");
  debouncer.debounce("actions::changed");
  auto exit = std::async(std::launch::async, [&] { debouncer.flush_now(); });
  // The 30 seconds are well short of the 90-second delay, so a flush that waited it out fails
  // here.
  ASSERT_EQ(exit.wait_for(30s), std::future_status::ready) << "the flush waited for the delays";
  EXPECT_EQ(saver.count(), 1u);
  EXPECT_EQ(subscriber.count(), 1u);
  EXPECT_TRUE(debouncer.closed());
}

TEST(DebouncerGlobal, CreateGivesAFreshOpenRegistry) {
  using namespace vortiq::misc::debouncer;
  debouncer_create();
  // Kept across the flush so that the closed registry itself can be looked at, not only the global
  // access to it.
  auto first = debouncer();
  debouncer_flush();
  EXPECT_TRUE(first->closed());
  // Once flushed, the global registry refuses new entries until it is created again.
  EXPECT_FALSE(debouncer_register("config-save", 1ms, [] {}));
  debouncer_create();
  EXPECT_FALSE(debouncer()->closed());
  EXPECT_TRUE(debouncer_register("config-save", 1ms, [] {}));
}

}  // namespace
