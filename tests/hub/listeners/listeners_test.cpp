/*
 * Tests the ways a listener can run its handler: as a task with a parsed payload, as a task that
 * ignores it, as a job on the blocking pool, or as a job kept in order per window. Events are sent
 * through the page of a fake window, so they pass the permission check and the app's delivery
 * before they reach a handler. Handlers run on other threads and record what they got in Seen; the
 * tests flush the delivery where needed, then let settle() wait for the handlers, since a finished
 * delivery does not mean a finished handler.
 */
#include "vortiq/hub/listeners/listeners.hpp"

#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fw = vortiq::platform::framework;
namespace listeners = vortiq::hub::listeners;
namespace payload = vortiq::records::payload;
using fw::fake::FakePlatform;
using fw::fake::InvokeResult;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using vortiq::rt::Task;

// What handlers were given, in arrival order (tasks may finish in any order).
class Seen {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // Waits (bounded) for `n` entries, then a little longer so that an unexpected one would show.
  std::vector<std::string> settle(std::size_t n) {
    std::unique_lock lock(mutex_);
    // If fewer entries arrive in time, this goes on with what is there, and the caller's
    // comparison fails instead of the test hanging.
    changed_.wait_for(lock, 5s, [&] { return entries_.size() >= n; });
    // Ends early only when an extra entry comes in; a passing test spends the full 50 ms here.
    changed_.wait_for(lock, 50ms, [&] { return entries_.size() > n; });
    // A copy, so entries_ itself stays in arrival order.
    auto sorted = entries_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class Listeners : public ::testing::Test {
 protected:
  // The context grants the emit command to pages under the given URL pattern, which the live-site
  // test needs. app_ is initialised from platform_, so platform_ has to stay declared before it.
  Listeners()
      : app_(fw::fake::test_context({"plugin:event|emit"}, "https://www.tiktok.com/*"), platform_, {}) {
    main_ = platform_.open_window("main");
  }
  // Waits for the answer to the page's call, not for any handler. The answer must be ok even where
  // a test expects the event to be dropped: the sender is not told. A failed ASSERT leaves only
  // this helper, and the test goes on.
  void emit_from(fw::fake::FakeWindow& window, const char* name, std::string_view text) {
    auto result = window.page().emit(name, text);
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(result.get().ok) << name << " " << text;
  }
  void emit(const char* name, std::string_view text) { emit_from(*main_, name, text); }

  FakePlatform platform_;
  fw::App app_;
  std::shared_ptr<fw::fake::FakeWindow> main_;
  Seen seen_;
};

TEST_F(Listeners, ParseAndSpawnHandsOnlyReadablePayloadsToTheirTask) {
  // The parser decides whether a task starts at all; the handler receives the parsed value, not
  // the event.
  listeners::listen_task(app_, "t::string", payload::parse_json_string,
                         [this](std::string text) -> Task<void> {
                           seen_.add("string:" + text);
                           co_return;
                         });
  listeners::listen_task_unit(app_, "t::unit", payload::parse_json_unit, [this]() -> Task<void> {
    seen_.add("unit");
    co_return;
  });
  listeners::listen_task(app_, "t::value", payload::parse_json_value, [this](Json value) -> Task<void> {
    seen_.add("value:" + value.dump());
    co_return;
  });
  listeners::listen_task_pair(app_, "t::pair", payload::parse_json_string_value_pair,
                              [this](std::string key, Json value) -> Task<void> {
                                seen_.add("pair:" + key + "=" + value.dump());
                                co_return;
                              });
  listeners::listen_task(
      app_, "t::state", payload::parse_connection_state,
      [this](payload::ConnectionState state) -> Task<void> {
        seen_.add(std::string("state:") +
                  std::string(vortiq::records::connection_state::connection_state_name(state)));
        co_return;
      });

  struct Case {
    const char* name;
    const char* text;  // empty: an event without content
  };
  // The unit parser takes both null and an event without content. For the value parser null is a
  // value like any other.
  const Case accepted[] = {
      {"t::string", R"("say \"hi\"")"},
      {"t::unit", "null"},
      {"t::unit", ""},
      {"t::value", R"({"b":[1,2.5]})"},
      {"t::value", "null"},
      {"t::pair", R"(["k",{"a":1}])"},
      {"t::pair", R"(["k",null])"},
      {"t::state", R"("Connected")"},
  };
  // Nothing is converted or guessed: a number is not a string, a pair needs exactly two elements
  // with the string first, and the state's name is case-sensitive.
  const Case dropped[] = {
      {"t::string", "42"},       {"t::string", R"(["x"])"},      {"t::string", "null"},
      {"t::unit", "{}"},         {"t::unit", "[null]"},          {"t::unit", R"("null")"},
      {"t::pair", R"(["k"])"},   {"t::pair", R"(["k",1,2])"},    {"t::pair", R"({"0":"k","1":1})"},
      {"t::pair", R"([1,"k"])"}, {"t::state", R"("connected")"}, {"t::state", R"({"Connected":true})"},
  };
  // The unreadable ones go first, so a task wrongly started for one of them has had its chance to
  // record by the time the accepted ones are in.
  for (const auto& c : dropped) emit(c.name, c.text);
  for (const auto& c : accepted) emit(c.name, c.text);
  app_.flush_events();

  std::vector<std::string> expected = {
      "string:say \"hi\"", "unit",        "unit",           R"(value:{"b":[1,2.5]})", "value:null",
      R"(pair:k={"a":1})", "pair:k=null", "state:Connected"};
  // settle() returns its entries sorted, so the expected ones have to be sorted as well.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(seen_.settle(expected.size()), expected);
}

TEST_F(Listeners, SpawnOnlyIgnoresThePayload) {
  listeners::listen_spawn(app_, "t::spawn", [this]() -> Task<void> {
    seen_.add("run");
    co_return;
  });
  // Four payloads that differ in type, one of them empty, and each must start the task once.
  for (const char* text : {"1", "", "{}", R"("x")"}) emit("t::spawn", text);
  app_.flush_events();
  EXPECT_EQ(seen_.settle(4), std::vector<std::string>(4, "run"));
}

TEST_F(Listeners, BlockingHandlersGetTheRawPayloadAndNeverHoldTheDelivery) {
  std::promise<void> second_started;
  auto second = second_started.get_future().share();
  std::atomic<int> calls{0};
  listeners::listen_blocking(app_, "t::blocking", [&](const fw::Event& event) {
    // Atomic because the two jobs run at the same time. Whichever counts first becomes the waiting
    // one, no matter which event it carries.
    const int call = ++calls;
    // The payload arrives as JSON written anew: "[1, "a"]" is sent with a space and expected
    // without it.
    std::string entry = event.payload + ":" + (vortiq::rt::Runtime::on_worker_thread() ? "worker" : "pool");
    if (call == 1) {
      // Holds its job until the second event's job runs: both run at once.
      second.wait_for(5s);
    } else {
      // Reached once, as the test sends two events; setting the promise a second time would throw.
      second_started.set_value();
    }
    // Last, so that neither job still uses this test's locals once both entries are in.
    seen_.add(std::move(entry));
  });
  emit("t::blocking", R"([1, "a"])");
  emit("t::blocking", "null");
  app_.flush_events();  // the delivery is over although the first job still waits
  auto seen = seen_.settle(2);
  std::sort(seen.begin(), seen.end());  // the pool may start the two jobs in either order
  EXPECT_EQ(seen, (std::vector<std::string>{R"([1,"a"]:pool)", "null:pool"}));
}

// One window's events of the ordered listeners, sent back to back to two names, run one at a time in the
// order sent, on the blocking pool; another window's run meanwhile, while the first one's first job waits.
TEST_F(Listeners, InWindowOrderRunsOneWindowsEventsInTheOrderSentBesideOtherWindows) {
  auto other = platform_.open_window("secondary");
  ASSERT_TRUE(other);
  std::promise<void> other_ran;
  auto other_done = other_ran.get_future().share();
  std::mutex mutex;
  std::vector<std::string> ran;
  std::atomic<int> inside{0}, overlapping{0}, on_workers{0};
  bool waited_for_other = false;
  const auto handler = [&](const fw::Event& event) {
    if (vortiq::rt::Runtime::on_worker_thread()) ++on_workers;
    // Leaves before the counters below, which are about overlap within the main window only. The
    // promise can be set here because this window sends a single event.
    if (event.source_window == "secondary") {
      seen_.add("secondary");
      other_ran.set_value();
      return;
    }
    // Counts the jobs of the main window now running; anything but 1 on entry means two of them
    // overlap.
    if (++inside != 1) ++overlapping;
    // The first job holds back the main window's queue until the other window's event has run.
    // That event is sent after all 40 of the main window, so it gets through in time only if the
    // windows do not share a queue.
    if (event.payload == "0") waited_for_other = other_done.wait_for(5s) == std::future_status::ready;
    {
      std::lock_guard lock(mutex);
      ran.push_back(event.payload);
    }
    --inside;
    // Recorded last, so that once settle() has seen all entries no job still touches this test's
    // locals.
    seen_.add("main");
  };
  listeners::listen_in_window_order(app_, "t::ordered", handler);
  listeners::listen_in_window_order(app_, "t::ordered::too", handler);
  constexpr int kEvents = 40;
  std::vector<std::string> sent;
  for (int i = 0; i < kEvents; ++i) {
    sent.push_back(std::to_string(i));
    // Events 0, 3, 6 and so on go to the first name and the rest to the second, so the order has
    // to hold across both listeners and not just within each.
    emit(i % 3 == 0 ? "t::ordered" : "t::ordered::too", sent.back());
  }
  emit_from(*other, "t::ordered", "1");
  // 40 events of the main window and 1 of the other.
  EXPECT_EQ(seen_.settle(kEvents + 1).size(), std::size_t{kEvents + 1});
  EXPECT_TRUE(waited_for_other) << "the other window's event waited behind this window's";
  EXPECT_EQ(overlapping.load(), 0);
  EXPECT_EQ(on_workers.load(), 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, sent);
}

TEST_F(Listeners, ARunningTaskKeepsItsHandlerAfterTheListenerIsRemoved) {
  auto handler_alive = std::make_shared<std::atomic<bool>>(true);
  // Clears the flag when the last copy of the handler that owns it is destroyed, which makes the
  // handler's lifetime visible to the test.
  struct Tracker {
    std::shared_ptr<std::atomic<bool>> alive;
    ~Tracker() {
      if (alive) *alive = false;
    }
  };
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> running;
  auto tracker = std::make_shared<Tracker>();
  tracker->alive = handler_alive;
  // The tracker is moved into the handler, so the test itself keeps no reference that would hold
  // the flag up.
  auto id = listeners::listen_task_unit(app_, "t::held", payload::parse_json_unit,
                                        [tracker = std::move(tracker), released, &running]() -> Task<void> {
                                          running.set_value();
                                          auto wait = [released] { released.wait_for(5s); };
                                          // Suspends the task while the wait runs on the blocking
                                          // pool, so the task is still unfinished, with its
                                          // captures needed afterwards, when the listener is
                                          // removed.
                                          co_await vortiq::rt::blocking(wait);
                                          (void)tracker;
                                        });
  emit("t::held", "null");
  // The listener may only be removed once the task is known to have started; otherwise the check
  // below would prove nothing.
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  app_.unlisten(id);
  EXPECT_TRUE(*handler_alive) << "the handler went with its listener while its task ran";
  release.set_value();
  // The task ends on another thread at some later moment, so the flag is polled for up to 500 * 10
  // ms = 5 s.
  for (int i = 0; i < 500 && *handler_alive; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(*handler_alive) << "the task never let its handler go";
}

// Only the live site's two events come in from the live-site window.
TEST_F(Listeners, LiveSiteWindowReachesOnlyItsTwoEvents) {
  auto live = platform_.open_window("service-browser");
  ASSERT_TRUE(live);
  // Must match the URL pattern given in the fixture, or the emit command itself would be refused.
  live->page().set_origin(fw::PageOrigin{false, "https://www.tiktok.com/@someone/live"});
  for (const char* name : {"tiktok::event", "tiktok::internal::live-status", "executor::execute",
                           "config::value::post", "integration::execute::req", "profiles::import::post"}) {
    // Each listener records its own name, copied into the handler because the task runs after this
    // loop has moved on.
    listeners::listen_task(app_, name, payload::parse_json_value,
                           [this, name = std::string(name)](Json) -> Task<void> {
                             seen_.add(name);
                             co_return;
                           });
  }
  emit_from(*live, "tiktok::event", R"([{"sub_type":"gift","payload":{}}])");
  emit_from(*live, "tiktok::internal::live-status", R"("Connected")");
  emit_from(*live, "executor::execute", R"({"i":{"t":"Delay","c":1}})");
  emit_from(*live, "config::value::post", R"(["k",1])");
  emit_from(*live, "integration::execute::req", R"("ns")");
  emit_from(*live, "profiles::import::post", R"("/tmp/x.zip")");
  // Shows that the listener does work when the main window sends the event. Had the live site's
  // copy come through too, the name would appear twice and the list would have four entries.
  emit_from(*main_, "executor::execute", R"({"i":{"t":"Delay","c":1}})");
  app_.flush_events();
  EXPECT_EQ(seen_.settle(3), (std::vector<std::string>{"executor::execute", "tiktok::event",
                                                       "tiktok::internal::live-status"}));
}

}  // namespace
