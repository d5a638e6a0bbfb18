/*
 * Runs App on a fake platform to check event routing between pages and back-end listeners, the
 * limits on a remote page, commands, the run and its exit, and the files pages may reach. AppTest
 * builds an App whose callbacks forward to members a test can set later. Page calls return
 * futures, which await bounds in time. Emitted events may wait for a delivery thread, so tests
 * flush before reading what arrived, except where arrival without a flush is the point. The folder
 * and file tests set environment variables first, then build their own App and walk tables of
 * cases.
 */
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace vortiq::platform::framework {
namespace {

using fake::FakePlatform;
using fake::InvokeResult;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// A timeout becomes an ordinary failed result with the text "no reply", so a call that is left
// unanswered fails an expectation instead of hanging the test.
InvokeResult await(std::future<InvokeResult> result) {
  if (result.wait_for(fake::kDefaultWait) != std::future_status::ready)
    return InvokeResult{false, "no reply"};
  return result.get();
}

// What back-end listeners saw, safe to read from the test thread.
class Recorder {
 public:
  // The callable captures this and a copy of the tag, so deliveries must be over before the
  // Recorder goes out of scope; the tests flush for that. The thread id is kept so that a test can
  // tell the delivery thread from a publisher.
  Listener listener(std::string tag = {}) {
    return [this, tag](const Event& event) {
      std::lock_guard lock(mutex_);
      seen_.push_back(Seen{tag, event, std::this_thread::get_id()});
    };
  }
  struct Seen {
    std::string tag;
    Event event;
    std::thread::id thread;
  };
  // Returns a copy, so the caller can walk it without the mutex while deliveries go on. Two calls
  // may therefore differ unless the App was flushed before.
  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Works on the copy from seen() and takes no lock itself: the mutex is not recursive, so locking
  // here as well would deadlock.
  std::vector<std::string> tags() const {
    std::vector<std::string> tags;
    for (const auto& seen : seen()) tags.push_back(seen.tag);
    return tags;
  }
  // Puts a mark with an empty event among the deliveries, so that a listener's own begin and end
  // can be ordered against them.
  void note(std::string tag) {
    std::lock_guard lock(mutex_);
    seen_.push_back(Seen{std::move(tag), {}, std::this_thread::get_id()});
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

constexpr const char* kLiveSite = "https://live.example/*";

class AppTest : public ::testing::Test {
 protected:
  // The default grants cover what most tests call. plugin:fs|open is granted although App does not
  // support it, so that a refusal for lack of a grant can be told from one for lack of an
  // implementation.
  void make_app(Context context = fake::test_context(
                    {"plugin:event|emit", "plugin:event|listen", "plugin:event|unlisten",
                     "plugin:dialog|open", "plugin:dialog|save", "plugin:clipboard-manager|read_text",
                     "plugin:clipboard-manager|write_text", "plugin:shell|open", "plugin:app|version",
                     "plugin:app|name", "plugin:app|identifier", "plugin:window|title", "plugin:window|show",
                     "plugin:fs|write_file", "plugin:fs|open"},
                    kLiveSite)) {
    AppCallbacks callbacks;
    // The members are looked up at call time, so a test can assign them after the App exists. With
    // no handler set, the answer is false, which the page sees as a command that was not found.
    callbacks.invoke_handler = [this](App& app, Invocation& invocation) {
      return handler ? handler(app, invocation) : false;
    };
    callbacks.setup = [this](App& app) {
      // Counted even when the test set no setup function, so a run that must not get this far can
      // be checked for 0.
      ++setups;
      if (setup) setup(app);
    };
    callbacks.on_run_event = [this](App& app, const RunEvent& event) {
      if (on_run_event) on_run_event(app, event);
    };
    callbacks.on_second_instance = [this](App& app, std::vector<std::string> args, std::string cwd) {
      if (on_second_instance) on_second_instance(app, std::move(args), std::move(cwd));
    };
    // An emit by the back end reaches back-end listeners for these names alone; under other names
    // it goes to the pages. An emit by a local page reaches back-end listeners without being on
    // this list.
    callbacks.backend_routed_events = {"executor::cancel-all::post", "input::key-sequence::post",
                                       "integration::deploy::req"};
    app = std::make_unique<App>(std::move(context), platform, std::move(callbacks));
  }

  void SetUp() override { make_app(); }

  // Without an origin the fake's own default stays, which the tests use as a local page. With one,
  // the page counts as loaded from that address. A window that could not be opened is passed back
  // as null for the caller to check.
  std::shared_ptr<fake::FakeWindow> open(const char* label, const char* origin = nullptr) {
    auto window = platform.open_window(label);
    if (window && origin) window->page().set_origin(PageOrigin{false, origin});
    return window;
  }

  // Everything emitted so far has been delivered.
  void deliver_all() { app->flush_events(); }

  // `publishers` threads at once, each emitting `each` events [p, n] named `name_of(n)`, now and then alone
  // once everything went out; returns when all are done, with the publishers' thread ids.
  std::vector<std::thread::id> publish_from_threads(int publishers, int each, const char* (*name_of)(int)) {
    // Sized before the threads start, so each one writes its own slot and no lock is needed. The
    // joins make the slots visible to the caller.
    std::vector<std::thread::id> ids(static_cast<std::size_t>(publishers));
    std::vector<std::thread> threads;
    for (int p = 0; p < publishers; ++p) {
      threads.emplace_back([&, p] {
        ids[static_cast<std::size_t>(p)] = std::this_thread::get_id();
        for (int n = 0; n < each; ++n) {
          // A failed ASSERT returns from this lambda alone: one publisher stops, while the others
          // and the test go on.
          ASSERT_TRUE(app->emit(name_of(n), Json::array({p, n})));
          // For 400 events this flushes after 0, 97, 194, 291 and 388, so some of the following
          // events find an empty queue and others a full one.
          if (n % 97 == 0) app->flush_events();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    return ids;
  }

  // Declared before app, so it is built first and destroyed after it; App works on this platform
  // for its whole life.
  FakePlatform platform;
  std::unique_ptr<App> app;
  std::function<bool(App&, Invocation&)> handler;
  std::function<void(App&)> setup;
  std::function<void(App&, const RunEvent&)> on_run_event;
  std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance;
  int setups = 0;
};

// --- routing ---

TEST_F(AppTest, PageEmitReachesBackEndWithSourceAndEveryListeningPage) {
  auto main = open("main");
  auto secondary = open("secondary");
  Recorder backend;
  const ListenerId first = app->listen("widgets::widget::put", backend.listener("first"));
  const ListenerId second = app->listen("widgets::widget::put", backend.listener("second"));
  auto main_id = await(main->page().listen("widgets::widget::put"));
  ASSERT_TRUE(main_id.ok) << main_id.value;
  ASSERT_TRUE(await(secondary->page().listen("widgets::widget::put")).ok);
  ASSERT_TRUE(await(secondary->page().listen("something::else")).ok);

  // The payload is sent with spaces and with b before a. Listeners are to get it rewritten without
  // blanks and with sorted keys, which is how nlohmann::json writes its default object type.
  auto sent = await(main->page().emit("widgets::widget::put", R"({"b": [1, 2.5], "a": "x"})"));
  EXPECT_TRUE(sent.ok) << sent.value;
  deliver_all();

  auto seen = backend.seen();
  ASSERT_EQ(backend.tags(), (std::vector<std::string>{"first", "second"}));
  for (const auto& [listener, id] : {std::pair{seen[0], first}, std::pair{seen[1], second}}) {
    EXPECT_EQ(listener.event.id, id) << listener.tag;  // each listener is told its own registration
    EXPECT_EQ(listener.event.source_window, "main");
    EXPECT_EQ(listener.event.payload, R"({"a":"x","b":[1,2.5]})");  // compact
    ASSERT_TRUE(listener.event.value);
    EXPECT_EQ(*listener.event.value, Json::parse(listener.event.payload));
  }
  // Waiting 0 ms is enough because the flush has already handed everything to the pages. The
  // second look makes sure that one emit did not arrive twice.
  for (auto* page : {&main->page(), &secondary->page()}) {
    auto event = page->next_event(0ms);
    ASSERT_TRUE(event) << page->window();
    EXPECT_EQ(event->event, "widgets::widget::put");
    EXPECT_EQ(event->payload, Json::parse(R"({"a":"x","b":[1,2.5]})"));
    EXPECT_EQ(event->handlers.size(), 1u);
    EXPECT_FALSE(page->next_event(0ms)) << "one delivery per window";
  }
}

TEST_F(AppTest, PageEmitWithoutContentCarriesNull) {
  auto main = open("main");
  Recorder backend;
  app->listen("s::actions::action-list::get", backend.listener());
  // Emitted with no payload argument at all. The listener still gets text that parses, so it needs
  // no special case for a missing payload.
  ASSERT_TRUE(await(main->page().emit("s::actions::action-list::get")).ok);
  deliver_all();
  ASSERT_EQ(backend.seen().size(), 1u);
  EXPECT_EQ(backend.seen()[0].event.payload, "null");
}

TEST_F(AppTest, BackEndEmitReachesPagesButBackEndOnlyForRoutedNames) {
  auto main = open("main");
  Recorder backend;
  // A publication whose name happens to be a request the back end serves (a configuration key "req").
  app->listen("config::value::req", backend.listener("req"));
  app->listen("executor::cancel-all::post", backend.listener("cancel"));
  ASSERT_TRUE(await(main->page().listen("config::value::req")).ok);

  ASSERT_TRUE(app->emit("config::value::req", Json{{"value", 1}}));
  ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  deliver_all();

  auto seen = backend.seen();
  // Two listeners are registered but one entry is expected: config::value::req is not a routed
  // name, so that emit went to the page alone.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].tag, "cancel");
  EXPECT_EQ(seen[0].event.payload, "null");
  // An empty source window marks an emit by the back end, as opposed to one by a page, which
  // carries the window's label.
  EXPECT_EQ(seen[0].event.source_window, "");
  auto event = main->page().next_event(0ms);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->event, "config::value::req");
  EXPECT_EQ(event->payload, (Json{{"value", 1}}));
}

TEST_F(AppTest, EmitRefusesBadNamesAndUnwritablePayloadsAndSendsNothing) {
  auto main = open("main");
  ASSERT_TRUE(await(main->page().listen("x")).ok);
  Recorder backend;
  app->listen("executor::cancel-all::post", backend.listener());

  // Names may hold neither a space nor a dot. NaN and infinity have no JSON form and a lone 0xff
  // byte is not UTF-8, so those payloads are refused too, also when the value sits inside an array
  // or an object.
  EXPECT_FALSE(app->emit("config::value::my key", 1));
  EXPECT_FALSE(app->emit("a.b", 1));
  EXPECT_FALSE(app->emit("x", std::nan("")));
  EXPECT_FALSE(app->emit("x", Json::array({1.0, INFINITY})));
  EXPECT_FALSE(app->emit("x", std::string("\xff")));
  EXPECT_FALSE(app->emit("executor::cancel-all::post", Json{{"v", -INFINITY}}));
  deliver_all();
  // The page listens to "x" and the back end to the routed name, so an event that got through in
  // spite of the refusal would show in one of the two.
  EXPECT_TRUE(main->page().received().empty());
  EXPECT_TRUE(backend.seen().empty());
}

// The deploy listener emits two events while it runs. Both are queued and go out after it has
// returned, in the order they were emitted, so the marks read begins, ends, cancel, keys. Running
// them inside emit would put cancel and keys between the two marks.
TEST_F(AppTest, EmitDuringDeliveryIsDeliveredAfterIt) {
  Recorder order;
  app->listen("integration::deploy::req", [&](const Event&) {
    order.note("deploy begins");
    EXPECT_TRUE(app->emit("executor::cancel-all::post", nullptr));
    EXPECT_TRUE(app->emit("input::key-sequence::post", 1));
    order.note("deploy ends");
  });
  app->listen("executor::cancel-all::post", order.listener("cancel"));
  app->listen("input::key-sequence::post", order.listener("keys"));

  ASSERT_TRUE(app->emit("integration::deploy::req", "pkg"));
  deliver_all();
  EXPECT_EQ(order.tags(), (std::vector<std::string>{"deploy begins", "deploy ends", "cancel", "keys"}));
  for (const auto& seen : order.seen())
    EXPECT_NE(seen.thread, std::this_thread::get_id()) << "delivered inline";
}

// The delivery thread is woken only when it waits for work: however publishers and a slow listener
// interleave, every event arrives, each publisher's in its order, and nothing is left waiting.
TEST_F(AppTest, ManyPublishersAndASlowListenerLoseNothing) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 500;
  auto main = open("main");
  ASSERT_TRUE(await(main->page().listen("executor::cancel-all::post")).ok);
  // Listening twice from one page is deliberate: further down, each event must arrive once and
  // name both handlers, not arrive twice.
  ASSERT_TRUE(await(main->page().listen("executor::cancel-all::post")).ok);
  std::mutex mutex;
  std::vector<std::vector<int>> seen(kPublishers);
  app->listen("executor::cancel-all::post", [&](const Event& event) {
    const auto value = Json::parse(event.payload);
    const int n = value[1].get<int>();
    // With 500 events each this sleeps at 0, 50 and so on up to 450, ten times per publisher, so
    // the queue fills and drains while the others keep emitting.
    if (n % 50 == 0) std::this_thread::sleep_for(1ms);  // now and then slower than the publishers
    std::lock_guard lock(mutex);
    seen[value[0].get<std::size_t>()].push_back(n);
  });
  std::vector<std::thread> publishers;
  for (int p = 0; p < kPublishers; ++p) {
    publishers.emplace_back([&, p] {
      for (int n = 0; n < kEach; ++n) {
        // Reached at 99, 199, 299, 399 and 499.
        ASSERT_TRUE(app->emit("executor::cancel-all::post", Json::array({p, n})));
        // Some events alone, after the delivery thread has gone back to sleep.
        if (n % 100 == 99) app->flush_events();
      }
    });
  }
  for (auto& publisher : publishers) publisher.join();
  deliver_all();
  std::vector<int> expected(kEach);
  for (int n = 0; n < kEach; ++n) expected[static_cast<std::size_t>(n)] = n;
  for (int p = 0; p < kPublishers; ++p)
    EXPECT_EQ(seen[static_cast<std::size_t>(p)], expected) << "publisher " << p;

  // The page got the same events in the back end's order, each for both of its handlers.
  auto received = main->page().received();
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kPublishers * kEach));
  // next[p] is the number expected next from publisher p. How the four publishers mix is left
  // open; a gap, a repeat or a swap within one of them fails at the first event out of line.
  std::vector<int> next(kPublishers, 0);
  for (const auto& event : received) {
    ASSERT_EQ(event.handlers.size(), 2u);
    const auto p = event.payload[0].get<std::size_t>();
    EXPECT_EQ(event.payload[1].get<int>(), next[p]++) << "publisher " << p;
  }

  // A single event after a quiet moment still wakes the delivery thread.
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(1ms);
    // Numbers continue from 500 to 519, so back() can match only if this very event was delivered
    // before the flush returned.
    ASSERT_TRUE(app->emit("executor::cancel-all::post", Json::array({0, kEach + round})));
    deliver_all();
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen[0].back(), kEach + round);
  }
}

// Events for the pages alone may wait for the delivery thread a moment during a burst, but reach the page
// by themselves, nobody flushing: whether they come in a burst, while it lingers or once it sleeps again.
TEST_F(AppTest, PageOnlyEventsArriveWithoutAFlush) {
  auto main = open("main");
  ASSERT_TRUE(await(main->page().listen("c::value::post")).ok);
  // Runs on across the bursts, 1 + 50 + 1 + 7 + 1 = 60 events numbered 0 to 59, so an event held
  // back from one burst would show up as a wrong number in the next.
  int sent = 0;
  for (const int burst : {1, 50, 1, 7, 1}) {
    const int first = sent;
    for (int k = 0; k < burst; ++k) ASSERT_TRUE(app->emit("c::value::post", sent++));
    for (int n = first; n < sent; ++n) {
      // This waits for the event with a time limit. Flushing here would hide a delivery thread
      // that was not woken.
      auto event = main->page().next_event_named("c::value::post");
      ASSERT_TRUE(event) << "event " << n << " never arrived";
      EXPECT_EQ(event->payload, Json(n));
    }
    std::this_thread::sleep_for(2ms);  // the delivery thread goes back to sleep
  }
}

// Events for the pages alone may be delivered by their publisher when nothing is queued; mixed with events
// for back-end listeners (held up now and then by a slow one) from several publishers, the page still gets
// each publisher's events in the order they were emitted, and the back end only its own, never inline.
TEST_F(AppTest, PageOnlyEventsKeepTheirPlaceAmongBackEndEvents) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 400;  // even: a back-end event, odd: one for the pages alone
  auto main = open("main");
  ASSERT_TRUE(await(main->page().listen("executor::cancel-all::post")).ok);
  ASSERT_TRUE(await(main->page().listen("c::value::post")).ok);
  std::mutex mutex;
  std::vector<std::vector<int>> backend(kPublishers);
  std::set<std::thread::id> listener_threads;
  app->listen("executor::cancel-all::post", [&](const Event& event) {
    const auto value = Json::parse(event.payload);
    // Slow at 0, 40 and so on up to 360. While the listener sleeps, page-only events are emitted
    // behind queued ones, and delivering those directly would let them overtake.
    if (value[1].get<int>() % 40 == 0) std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mutex);
    listener_threads.insert(std::this_thread::get_id());
    backend[value[0].get<std::size_t>()].push_back(value[1].get<int>());
  });
  const auto publisher_threads = publish_from_threads(
      kPublishers, kEach, [](int n) { return n % 2 == 0 ? "executor::cancel-all::post" : "c::value::post"; });
  deliver_all();

  std::vector<int> next(kPublishers, 0);
  const auto received = main->page().received();
  // The page listens to both names and so gets all 4 * 400 = 1600 events, while the back-end
  // listener gets the 200 even ones of each publisher.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kPublishers * kEach));
  for (const auto& event : received) {
    const auto p = event.payload[0].get<std::size_t>();
    const int n = event.payload[1].get<int>();
    EXPECT_EQ(n, next[p]++) << "publisher " << p;
    // The parity ties the number to the name chosen in publish_from_threads, so a payload
    // delivered under the wrong name is noticed.
    EXPECT_EQ(event.event, n % 2 == 0 ? "executor::cancel-all::post" : "c::value::post");
  }
  std::vector<int> evens;
  for (int n = 0; n < kEach; n += 2) evens.push_back(n);
  std::lock_guard lock(mutex);
  for (int p = 0; p < kPublishers; ++p)
    EXPECT_EQ(backend[static_cast<std::size_t>(p)], evens) << "publisher " << p;
  // A publisher's id in this set would mean that the plain listener ran inside that publisher's
  // emit.
  for (const auto& thread : publisher_threads)
    EXPECT_FALSE(listener_threads.contains(thread)) << "delivered inline";
}

// A hand-off listener may be called by the publisher, when nothing is queued, but in the order of
// publication with the events queued around it; any other listener, of its name too, still runs on the
// delivery thread alone.
TEST_F(AppTest, HandOffListenersKeepTheOrderAndLeaveOtherListenersOnTheDeliveryThread) {
  constexpr int kPublishers = 4;
  constexpr int kEach = 400;  // even: for a plain listener, odd: for a hand-off one
  std::mutex mutex;
  std::vector<std::vector<int>> plain(kPublishers), handed(kPublishers);
  std::set<std::thread::id> plain_threads;
  // Takes the lock itself, because a hand-off listener can run on several publishers' threads and
  // on the delivery thread. A caller must not hold the mutex already, as it is not recursive.
  const auto record = [&](std::vector<std::vector<int>>& into, const Event& event) {
    const auto value = Json::parse(event.payload);
    std::lock_guard lock(mutex);
    into[value[0].get<std::size_t>()].push_back(value[1].get<int>());
  };
  app->listen("executor::cancel-all::post", [&](const Event& event) {
    if (Json::parse(event.payload)[1].get<int>() % 40 == 0) std::this_thread::sleep_for(1ms);
    record(plain, event);
    // Locks only now, after record has released the mutex.
    std::lock_guard lock(mutex);
    plain_threads.insert(std::this_thread::get_id());
  });
  app->listen_handoff("integration::deploy::req", [&](const Event& event) { record(handed, event); });

  const auto publisher_threads = publish_from_threads(kPublishers, kEach, [](int n) {
    return n % 2 == 0 ? "executor::cancel-all::post" : "integration::deploy::req";
  });
  // Besides completing the lists, this empties the queue. The last part below depends on that:
  // with events still waiting, the hand-off listener would not be called by the publisher.
  deliver_all();
  {
    std::lock_guard lock(mutex);
    for (int p = 0; p < kPublishers; ++p) {
      std::vector<int> evens, odds;
      for (int n = 0; n < kEach; ++n) (n % 2 == 0 ? evens : odds).push_back(n);
      EXPECT_EQ(plain[static_cast<std::size_t>(p)], evens) << "publisher " << p;
      EXPECT_EQ(handed[static_cast<std::size_t>(p)], odds) << "publisher " << p;
    }
    for (const auto& thread : publisher_threads)
      EXPECT_FALSE(plain_threads.contains(thread)) << "delivered inline";
  }

  // With nothing queued, the publisher calls the hand-off listener itself; once a plain listener shares the
  // name, both run on the delivery thread.
  Recorder threads;
  // With this listener alone, the first emit calls it before returning, on the test's own thread.
  // Once the plain listener shares the name, the second emit is queued and both run on the
  // delivery thread in the order they were registered, which gives hand-off, hand-off, plain.
  app->listen_handoff("input::key-sequence::post", threads.listener("hand-off"));
  ASSERT_TRUE(app->emit("input::key-sequence::post", 1));
  app->listen("input::key-sequence::post", threads.listener("plain"));
  ASSERT_TRUE(app->emit("input::key-sequence::post", 2));
  deliver_all();
  const auto seen = threads.seen();
  ASSERT_EQ(threads.tags(), (std::vector<std::string>{"hand-off", "hand-off", "plain"}));
  EXPECT_EQ(seen[0].thread, std::this_thread::get_id());
  EXPECT_NE(seen[1].thread, std::this_thread::get_id());
  EXPECT_NE(seen[2].thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].event.value, nullptr) << "the back end's own emit carries its text alone";
}

// A page's emit hands its listeners the payload parsed as well, the value its text reads as.
TEST_F(AppTest, PageEmitHandsTheParsedPayloadAlong) {
  auto main = open("main");
  Recorder backend;
  // A hand-off listener gets the parsed value as well, so it can use it without parsing the text a
  // second time.
  app->listen_handoff("widgets::widget::put", backend.listener());
  ASSERT_TRUE(
      await(main->page().emit("widgets::widget::put", R"({"b": [1, 2.5, "\ud83d"], "a": {"c": null}})")).ok);
  deliver_all();
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_NE(seen[0].event.value, nullptr);
  // Text and value have to agree, so that a listener may use either one.
  EXPECT_EQ(*seen[0].event.value, Json::parse(seen[0].event.payload));
  EXPECT_EQ((*seen[0].event.value)["b"][2], "\xef\xbf\xbd");  // the half pair, as the text reads it
}

// The emitter holds the mutex that the listener needs. Called inside emit, the listener would lock
// it a second time on the same thread and hang. The guard also has to end before the flush, which
// would otherwise wait for a listener that waits for this lock.
TEST_F(AppTest, EmitUnderTheListenersOwnLockDoesNotDeadlock) {
  std::mutex store;
  Recorder seen;
  app->listen("executor::cancel-all::post", [&](const Event& event) {
    std::lock_guard lock(store);  // the listener takes the lock the emitter holds
    // Makes a fresh listener and calls it at once, which records the event while the store lock is
    // held.
    seen.listener()(event);
  });
  {
    std::lock_guard lock(store);
    ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  }
  deliver_all();
  EXPECT_EQ(seen.seen().size(), 1u);
}

TEST_F(AppTest, UnlistenStopsOneListenerOnly) {
  Recorder backend;
  ListenerId first = app->listen("executor::cancel-all::post", backend.listener("first"));
  ListenerId second = app->listen("executor::cancel-all::post", backend.listener("second"));
  EXPECT_NE(first, second);
  EXPECT_GE(first, 1u);
  app->unlisten(first);
  app->unlisten(first);   // twice is harmless
  app->unlisten(999999);  // unknown too
  ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  deliver_all();
  EXPECT_EQ(backend.tags(), (std::vector<std::string>{"second"}));
  // The remaining listener is still told its own id after the other one was removed.
  EXPECT_EQ(backend.seen()[0].event.id, second);
}

TEST_F(AppTest, PageUnlistenAndWindowGoneDropSubscriptions) {
  auto main = open("main");
  auto secondary = open("secondary");
  auto kept = await(main->page().listen("c::value::post"));
  auto dropped = await(main->page().listen("c::value::post"));
  ASSERT_TRUE(kept.ok && dropped.ok);
  ASSERT_TRUE(await(secondary->page().listen("c::value::post")).ok);
  // Removes one of two registrations of the same page and name by its id. The page must still get
  // the event, now naming a single handler.
  ASSERT_TRUE(await(main->page().unlisten("c::value::post", dropped.value.get<ListenerId>())).ok);

  // No unlisten comes first: the end of the window alone has to drop what its page had registered.
  secondary->simulate_destroyed();
  ASSERT_TRUE(app->emit("c::value::post", 7));
  deliver_all();
  auto event = main->page().next_event(0ms);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->handlers.size(), 1u) << "the unlistened handler is not named";
  EXPECT_TRUE(secondary->page().received().empty());
}

// Handler numbers belong to the document that registered them. After a navigation they would mean
// nothing to the new document, so the window gets no event until the new page listens itself.
TEST_F(AppTest, NavigationDropsTheOldPagesSubscriptions) {
  auto main = open("main");
  ASSERT_TRUE(await(main->page().listen("c::value::post")).ok);
  ASSERT_TRUE(main->navigate("index.html"));
  ASSERT_TRUE(app->emit("c::value::post", 1));
  deliver_all();
  EXPECT_TRUE(main->page().received().empty());
}

// The throwing listener is registered first and two events are sent. A count of 2 shows that
// neither the next listener of the same event nor the next event was lost.
TEST_F(AppTest, ListenerThatThrowsDoesNotStopDelivery) {
  Recorder backend;
  app->listen("executor::cancel-all::post", [](const Event&) { throw std::runtime_error("boom"); });
  app->listen("executor::cancel-all::post", backend.listener());
  ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  deliver_all();
  EXPECT_EQ(backend.seen().size(), 2u);
}

using AppDeathTest = AppTest;

// A bad name ends the program on listen, while emit merely returns a failure for one. The
// threadsafe style runs the binary again for each check instead of relying on a plain fork of a
// process that has other threads.
TEST_F(AppDeathTest, ListenWithABadNameStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(app->listen("s::config value::get", [](const Event&) {}), "invalid event name");
  EXPECT_DEATH(app->listen("bad\xff", [](const Event&) {}), "invalid event name");
}

// --- the live-site window ---

TEST_F(AppTest, LiveSiteMayOnlyHandInItsTwoEvents) {
  auto main = open("main");
  // The address fits kLiveSite, the pattern the context was built with. Window label and origin
  // together give this page its narrow rights.
  auto live = open("service-browser", "https://live.example/@user/live?x=1");
  Recorder backend;
  app->listen("tiktok::event", backend.listener("event"));
  app->listen("tiktok::internal::live-status", backend.listener("status"));
  app->listen("executor::cancel-all::post", backend.listener("cancel"));
  ASSERT_TRUE(await(main->page().listen("tiktok::event")).ok);

  // These two names are the ones taken from this page. They go to back-end listeners and to
  // listening local pages, like an emit by a local page.
  EXPECT_TRUE(await(live->page().emit("tiktok::event", R"([{"type":"gift"}])")).ok);
  EXPECT_TRUE(await(live->page().emit("tiktok::internal::live-status", R"("Connected")")).ok);
  // Anything else is dropped without a word.
  EXPECT_TRUE(await(live->page().emit("executor::cancel-all::post")).ok);
  deliver_all();

  auto seen = backend.seen();
  // Three emits were answered as successful but two arrived, so the page cannot tell from the
  // answer that one was dropped.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].tag, "event");
  EXPECT_EQ(seen[0].event.source_window, "service-browser");
  EXPECT_EQ(seen[1].tag, "status");
  EXPECT_EQ(seen[1].event.payload, R"("Connected")");
  auto forwarded = main->page().next_event(0ms);
  ASSERT_TRUE(forwarded);
  EXPECT_EQ(forwarded->event, "tiktok::event");
}

TEST_F(AppTest, LiveSiteCanNeitherListenNorCallCommands) {
  auto live = open("service-browser", "https://live.example/@user/live");
  bool called = false;
  // Would answer any command with success, so a call that got past the check would show both in
  // the result and in called.
  handler = [&](App&, Invocation& invocation) {
    called = true;
    invocation.respond(true, nullptr);
    return true;
  };
  struct Call {
    const char* command;
    Json args;
  };
  // Plugin commands and a program command are mixed, as both kinds have to be refused with the
  // same text before anything is carried out. Most of the plugin ones are granted to local pages,
  // so the refusal comes from where the page was loaded.
  const Call calls[] = {
      {"plugin:event|listen", {{"event", "input::key-sequence::post"}, {"handler", 1}}},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}},
      {"plugin:clipboard-manager|read_text", Json::object()},
      {"plugin:shell|open", {{"path", "https://live.example/"}}},
      {"select_file", Json::object()},
  };
  for (const auto& call : calls) {
    auto result = await(live->page().invoke(call.command, call.args));
    EXPECT_FALSE(result.ok) << call.command;
    EXPECT_EQ(result.value, std::string("Command ") + call.command + " not allowed by ACL");
  }
  EXPECT_FALSE(called);
  EXPECT_TRUE(platform.opened().empty());

  // Back-end key presses and publications never reach it.
  ASSERT_TRUE(app->emit("input::key-sequence::post", Json::array({"KeyA"})));
  ASSERT_TRUE(app->emit("tiktok::event", 1));
  deliver_all();
  EXPECT_TRUE(live->page().received().empty());
}

TEST_F(AppTest, LiveSiteWindowOnAnotherSiteOrPlainHttpIsRefused) {
  Recorder backend;
  app->listen("tiktok::event", backend.listener());
  // The first address has the right host but the wrong scheme, the second the right scheme but
  // another host. Both are refused openly, unlike an unlisted event from the right site, which is
  // dropped with a successful answer.
  for (const char* origin : {"http://live.example/@user/live", "https://elsewhere.example/live"}) {
    auto live = open("service-browser", origin);
    auto result = await(live->page().emit("tiktok::event", "[]"));
    EXPECT_FALSE(result.ok) << origin;
    EXPECT_EQ(result.value, "Command plugin:event|emit not allowed by ACL");
    // Frees the label, so that the next round can open the window again with another origin.
    live->simulate_destroyed();
  }
  deliver_all();
  EXPECT_TRUE(backend.seen().empty());
}

// --- commands ---

TEST_F(AppTest, UnhandledProgramCommandIsNotFound) {
  auto main = open("main");
  // Returning false means that the command is not the handler's own. The comparison is exact, so
  // Select_File is as unknown as a made-up name.
  handler = [](App&, Invocation& invocation) { return invocation.command == "select_file"; };
  for (const char* name : {"no_such_command", "Select_File"}) {
    auto result = await(main->page().invoke(name));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, std::string("Command ") + name + " not found");
  }
}

TEST_F(AppTest, ProgramCommandRunsOffTheGuiThreadAndMayOpenADialog) {
  std::thread::id handler_thread;
  handler = [&](App& app, Invocation& invocation) {
    handler_thread = std::this_thread::get_id();
    auto chosen = app.pick_file(FileDialogOptions{});  // the fake stops the test if this is the GUI thread
    invocation.respond(true, chosen ? Json(*chosen) : Json());
    return true;
  };
  // Queued before the run starts, so the dialog is answered at once when the command asks for a
  // file.
  platform.push_pick_file_answer("/tmp/sound.mp3");
  fake::RunningApp running(*app, platform);
  ASSERT_TRUE(running.ready());
  auto main = platform.window("main");
  ASSERT_TRUE(main);

  // The call has to be made on the GUI thread but waited for on the test's. The promise carries
  // the call's future out; waiting inside the posted job would block the GUI thread that the
  // answer may need.
  std::promise<std::future<InvokeResult>> call;
  std::thread::id gui_thread;
  platform.post_gui([&] {
    gui_thread = std::this_thread::get_id();
    call.set_value(main->page().invoke("select_file", Json::object()));
  });
  auto result = await(call.get_future().get());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, "/tmp/sound.mp3");
  EXPECT_NE(handler_thread, gui_thread);
  EXPECT_NE(handler_thread, std::this_thread::get_id());
}

TEST_F(AppTest, CommandAnswersLaterOrFailsWithAText) {
  auto main = open("main");
  // Carries the respond function out of the handler. It is copied, so it stays usable after the
  // invocation is gone.
  std::promise<std::function<void(bool, const Json&)>> later;
  handler = [&](App&, Invocation& invocation) {
    if (invocation.command == "assets_resolve_asset") {
      later.set_value(invocation.respond);  // answered by the test thread, after the handler returned
    } else if (invocation.command == "throws") {
      // An exception from the handler is turned into a failed answer whose text is what(), so the
      // page's promise settles.
      throw std::runtime_error("store unavailable");
    } else if (invocation.command == "forgets") {
      // handled, but never answered
    } else if (invocation.command == "unwritable") {
      invocation.respond(true, std::nan(""));
    } else {
      return false;
    }
    return true;
  };
  auto async = main->page().invoke("assets_resolve_asset", {{"path", "/x"}});
  auto respond = later.get_future().get();
  // The first answer counts. The second is ignored, and the message count at the end shows that
  // nothing was sent for it.
  respond(true, "abc");
  respond(false, "a second answer is ignored");
  auto result = await(std::move(async));
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, "abc");

  result = await(main->page().invoke("throws"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "store unavailable");
  result = await(main->page().invoke("forgets"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Command forgets gave no answer");
  result = await(main->page().invoke("unwritable"));
  EXPECT_FALSE(result.ok) << "a value JSON cannot hold is no success";
  // The four calls were answered late, by an exception, not at all and with NaN, and each led to
  // exactly one message.
  EXPECT_EQ(main->page().messages().size(), 4u) << "one reply per call";
}

TEST_F(AppTest, ProgramCommandsFromARemotePageAreRefused) {
  // The window has the main label but shows a remote address, so the label alone does not give the
  // right to call program commands.
  auto main = open("main", "https://live.example/");
  bool called = false;
  // The assignment is intended: it records the call and returns true, so the command would count
  // as handled.
  handler = [&](App&, Invocation&) { return called = true; };
  auto result = await(main->page().invoke("select_file"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Command select_file not allowed by ACL");
  EXPECT_FALSE(called);
}

TEST_F(AppTest, PluginCommandsAreCheckedThenCarriedOut) {
  auto main = open("main");
  auto call = [&](const char* command, Json args = Json::object()) {
    return await(main->page().invoke(command, std::move(args)));
  };

  // Two different refusals: the first command is not among the grants, the second is granted but
  // App has no implementation for it.
  auto refused = call("plugin:fs|write_text_file", {{"path", "/tmp/x"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Command plugin:fs|write_text_file not allowed by ACL");
  auto unsupported = call("plugin:fs|open");
  EXPECT_FALSE(unsupported.ok);
  EXPECT_EQ(unsupported.value, "Command plugin:fs|open not supported");

  EXPECT_EQ(call("plugin:app|version").value, "1.1.8");
  EXPECT_EQ(call("plugin:app|name").value, "vortiq");
  EXPECT_EQ(call("plugin:app|identifier").value, "com.morlund.vortiq");
  EXPECT_EQ(call("plugin:window|title").value, "Vortiq");
  // The label argument picks the window to act on. The title call above passed none and got the
  // title of the caller's own window.
  EXPECT_TRUE(call("plugin:window|show", {{"label", "main"}}).ok);
  EXPECT_FALSE(call("plugin:window|show", {{"label", "secondary"}}).ok) << "no such window yet";

  platform.push_pick_file_answer("/home/u/a.png");
  auto picked = call(
      "plugin:dialog|open",
      {{"options", {{"title", "Escolha"}, {"filters", {{{"name", "Imagens"}, {"extensions", {"png"}}}}}}}});
  EXPECT_EQ(picked.value, "/home/u/a.png");
  // No answer was queued for this dialog, which the fake treats as a cancel. Cancelling is a
  // success with null, so the page can tell it from an error.
  auto cancelled = call("plugin:dialog|save", {{"options", {{"defaultPath", "perfil.zip"}}}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  auto requests = platform.dialog_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The page's names are mapped on the way: a filter's name becomes label, and defaultPath becomes
  // default_name.
  EXPECT_EQ(requests[0].options.title, "Escolha");
  ASSERT_EQ(requests[0].options.filters.size(), 1u);
  EXPECT_EQ(requests[0].options.filters[0].label, "Imagens");
  EXPECT_EQ(requests[0].options.filters[0].extensions, std::vector<std::string>{"png"});
  EXPECT_EQ(requests[1].kind, fake::DialogRequest::Kind::Save);
  EXPECT_EQ(requests[1].options.default_name, "perfil.zip");
  // Filters given as a plain string make the call fail instead of being ignored.
  EXPECT_FALSE(call("plugin:dialog|open", {{"options", {{"filters", "png"}}}}).ok);

  EXPECT_FALSE(call("plugin:clipboard-manager|read_text").ok) << "empty clipboard";
  EXPECT_TRUE(call("plugin:clipboard-manager|write_text", {{"text", "olá"}}).ok);
  EXPECT_EQ(call("plugin:clipboard-manager|read_text").value, "olá");

  EXPECT_TRUE(call("plugin:shell|open", {{"path", "https://example.com/docs"}}).ok);
  // A local path, a file URL, a web address without a host and a script are all refused. The list
  // checked below then holds the one address that was opened, so none of these got as far as the
  // platform.
  for (const char* target : {"/usr/bin/xterm", "file:///etc/passwd", "https://", "javascript:alert(1)"}) {
    EXPECT_FALSE(call("plugin:shell|open", {{"path", target}}).ok) << target;
  }
  EXPECT_EQ(platform.opened(), std::vector<std::string>{"https://example.com/docs"});
}

// Builds a balanced array of the given depth: nested(3) is "[[[]]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A message without a call id to answer is dropped (and told on standard error); a call that cannot be made
// is answered as failed, so the page's promise settles, also when the message does not read in full.
TEST_F(AppTest, MalformedMessagesAreDroppedOrAnsweredAsFailed) {
  auto main = open("main");
  bool called = false;
  handler = [&](App&, Invocation& invocation) {
    called = true;
    invocation.respond(true, nullptr);
    return true;
  };
  // The id stands before the part that nests too deeply, so it can still be picked out and the
  // call answered although the whole message does not parse.
  const std::string deep_args = R"({"kind":"invoke","id":1,"cmd":"x","args":{"a":)" + nested(5000) + "}}";
  // None of these is an invoke with a numeric id: some are no object or another kind, others lack
  // the id or give it as text. There is nothing to answer, so no message may go back, however deep
  // the rest nests.
  for (std::string message :
       {std::string("not json"), std::string("[]"), std::string(R"({"kind":"reply","id":1})"),
        std::string(R"({"kind":"invoke","cmd":"x"})"), std::string(R"({"kind":"invoke","id":"1","cmd":"x"})"),
        R"({"kind":"invoke","cmd":"x","args":)" + nested(5000) + "}",
        R"({"kind":"reply","id":2,"value":)" + nested(600) + "}"}) {
    main->page().send_raw(message);
  }
  EXPECT_TRUE(main->page().messages().empty());
  struct Answered {
    int id;
    std::string message;
    std::string why;  // how the failure's text starts
  };
  // Each case names its id and the beginning of the expected text. Where the reason comes from the
  // JSON parser, just the common prefix is given, so that its wording may vary.
  const Answered cases[] = {
      {7, R"({"kind":"invoke","id":7,"cmd":7})", "malformed invoke: cmd is not a string"},
      {8, R"({"kind":"invoke","id":8,"cmd":"x","args":[1]})", "malformed invoke: args is not an object"},
      {1, deep_args, "malformed invoke: recursion limit exceeded"},
      // The page's own emit with a payload that does not read for another reason than its depth.
      {9, R"({"kind":"invoke","id":9,"cmd":"plugin:event|emit","args":{"event":"a::b","payload":[1,}})",
       "malformed invoke: "},
      {10, R"({"kind":"invoke","id":10,"cmd":"x","args":{"a":)" + nested(600) + "},\"more\"",
       "malformed invoke: "},
      {3, R"({"kind":"invoke","id":3,)", "malformed invoke: "},
  };
  for (const auto& c : cases) main->page().send_raw(c.message);
  // Read without waiting, so these answers have to be sent before send_raw returns, and in the
  // order of the messages.
  const auto replies = main->page().messages();
  ASSERT_EQ(replies.size(), std::size(cases));
  for (std::size_t n = 0; n < replies.size(); ++n) {
    const auto reply = Json::parse(replies[n]);
    EXPECT_EQ(reply["id"], cases[n].id) << replies[n];
    EXPECT_EQ(reply["ok"], false) << replies[n];
    EXPECT_TRUE(reply["value"].is_string() && reply["value"].get<std::string>().starts_with(cases[n].why))
        << replies[n];
  }
  // The handler would have accepted anything, so false shows that none of the broken messages was
  // passed on to the program.
  EXPECT_FALSE(called);
  // A well-formed call after them is served.
  EXPECT_TRUE(await(main->page().invoke("x")).ok);
  EXPECT_EQ(main->page().messages().size(), std::size(cases) + 1);
}

// An emit whose payload nests deeper than a message may is still the page's emit: its listeners get the
// payload's text (and refuse it as they refuse anything they cannot read), and the call is answered.
TEST_F(AppTest, AnEmitTooDeepToReadGoesToItsListenersAsText) {
  auto main = open("main");
  Recorder backend;
  app->listen("integration::user-config::post", backend.listener());
  // The outer array adds one level, so the payload nests 601 deep, beyond what is parsed. The
  // blank after the comma is there on purpose, for the comparison below.
  const std::string payload = "[\"demo\", " + nested(600) + "]";
  EXPECT_TRUE(await(main->page().emit("integration::user-config::post", payload)).ok);
  // Refused as any emit is refused: the name, and the live site's two events.
  const auto bad_name = await(main->page().emit("not an event name", payload));
  EXPECT_FALSE(bad_name.ok);
  EXPECT_EQ(bad_name.value, "invalid event name: not an event name");
  auto live = open("service-browser", kLiveSite);
  EXPECT_TRUE(await(live->page().emit("integration::user-config::post", payload)).ok)
      << "dropped without a word";
  deliver_all();
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 1u);
  // The text arrives exactly as sent, blank included. A payload that could be parsed would have
  // been rewritten in compact form.
  EXPECT_EQ(seen[0].event.payload, payload);
  EXPECT_EQ(seen[0].event.source_window, "main");
  EXPECT_EQ(seen[0].event.value, nullptr) << "no parsed value goes along";
}

// What the transport does not take (a binary frame) is answered as failed when it names a call.
TEST_F(AppTest, RefusedMessagesAreAnsweredByTheirCallId) {
  auto main = open("main");
  // Message and reason are handed in directly, as the transport would do. This one is an invoke
  // with an id and gets an answer; the next is not UTF-8 and the last is a reply, so neither does.
  app->refuse_page_message("main", R"({"kind":"invoke","id":5,"cmd":"plugin:app|version","args":{}})",
                           "a binary frame");
  app->refuse_page_message("main", "\xff\xfe", "a binary frame");
  app->refuse_page_message("main", R"({"kind":"reply","id":6})", "a binary frame");
  const auto replies = main->page().messages();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Json::parse(replies[0]),
            Json::parse(R"({"kind":"reply","id":5,"ok":false,"value":"malformed invoke: a binary frame"})"));
}

// Pages write half of a surrogate pair as a lone escape (a text cut inside an emoji): it reads as U+FFFD and
// the rest of the message is kept. Calls nest deeper than stored records may (a record of the deepest kind
// inside the call's arguments).
TEST_F(AppTest, PageTextIsReadAsPeersTextIs) {
  auto main = open("main");
  Recorder backend;
  app->listen("input::key-sequence::post", backend.listener());
  // 200 levels are within the limit and must pass as a normal payload, in contrast to the 600 that
  // other tests use to exceed it.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  for (const std::string& payload : {std::string(R"(["oi \ud83d", "\udc4d!", "\ud83d\udc4d"])"), deep}) {
    EXPECT_TRUE(await(main->page().emit("input::key-sequence::post", payload)).ok) << payload.substr(0, 40);
  }
  deliver_all();
  const auto seen = backend.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The first string loses a high half and the second a low half, and each becomes EF BF BD, which
  // is U+FFFD. The third holds a full pair and becomes the single four-byte character U+1F44D.
  EXPECT_EQ(seen[0].event.payload, "[\"oi \xEF\xBF\xBD\",\"\xEF\xBF\xBD!\",\"\xF0\x9F\x91\x8D\"]");
  EXPECT_EQ(seen[1].event.payload, deep);
}

// --- run ---

TEST_F(AppTest, SecondStartReturnsAtOnce) {
  // With another instance running, run returns 0 before any window is opened and before setup is
  // called, so the second process does no work of its own.
  platform.set_other_instance_running(true);
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(setups, 0);
  EXPECT_EQ(platform.single_instance_identifier(), "com.morlund.vortiq");
  EXPECT_TRUE(platform.window_labels().empty());
}

TEST_F(AppTest, RunSetsUpAfterStartWindowsAndEndsWithTheExitCode) {
  std::vector<std::string> labels_at_setup;
  // Notes which windows exist when setup runs, to show that the start windows are opened before
  // it.
  setup = [&](App& app) { labels_at_setup = app.platform().window_labels(); };
  std::vector<std::string> second_args;
  on_second_instance = [&](App&, std::vector<std::string> args, std::string) {
    second_args = std::move(args);
  };
  std::vector<RunEvent> events;
  on_run_event = [&](App& app, const RunEvent& event) {
    events.push_back(event);
    // Ends the program when the main window is gone. Exit is called from inside the event
    // callback, so the run has to accept that and still raise ExitRequested afterwards.
    if (event.kind == RunEvent::Kind::Window && event.window.kind == WindowEventKind::Destroyed &&
        event.window.label == "main") {
      app.exit(3);
    }
  };

  fake::RunningApp running(*app, platform);
  ASSERT_TRUE(running.ready());
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(labels_at_setup, std::vector<std::string>{"main"}) << "only the start window exists";
  ASSERT_TRUE(platform.simulate_second_instance({"vortiq", "--flag"}, "/tmp"));
  // Closing sets off the chain checked below: CloseRequested, then Destroyed, whose handler calls
  // exit(3), then ExitRequested with code 3, which run returns.
  EXPECT_TRUE(platform.window("main")->close());
  // The callbacks fill events and second_args while the app runs, so both are read only after the
  // run has ended.
  EXPECT_EQ(running.wait_exit(), 3);

  EXPECT_EQ(second_args, (std::vector<std::string>{"vortiq", "--flag"}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].window.kind, WindowEventKind::CloseRequested);
  EXPECT_EQ(events[1].window.kind, WindowEventKind::Destroyed);
  EXPECT_EQ(events[2].kind, RunEvent::Kind::ExitRequested);
  EXPECT_EQ(events[2].exit_code, 3);
}

// The fake's windows are what later modules test against (title, second start, watchdog).
TEST_F(AppTest, FakeWindowRecordsAndStopsWorkingOnceDestroyed) {
  auto main = open("main");
  std::vector<WindowEventKind> kinds;
  main->on_window_event([&](const WindowEvent& event) { kinds.push_back(event.kind); });
  ASSERT_TRUE(main->set_title("Vortiq v1.1.8"));
  ASSERT_TRUE(main->request_user_attention(UserAttention::Critical));
  ASSERT_TRUE(main->set_focus());
  EXPECT_EQ(main->title(), "Vortiq v1.1.8");
  EXPECT_EQ(main->attention_requests(), std::vector<UserAttention>{UserAttention::Critical});
  EXPECT_EQ(main->focus_count(), 1);
  EXPECT_EQ(main->webviews(), std::vector<std::string>{"main"});
  // Stands for a window that has lost its page although the window itself is still there.
  main->set_webviews({});
  EXPECT_TRUE(main->webviews().empty());

  EXPECT_TRUE(main->close());
  EXPECT_EQ(kinds,
            (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
  EXPECT_FALSE(platform.window("main"));
  // The test still holds the window object after it was destroyed. Calls on it have to report
  // failure rather than act on a window that is gone.
  EXPECT_FALSE(main->set_title("x"));
  EXPECT_FALSE(await(main->page().invoke("plugin:app|version")).ok);
  EXPECT_TRUE(open("main")) << "the label is free again";

  app->exit(0);  // no loop runs: only recorded
  EXPECT_EQ(platform.exit_requests(), std::vector<int>{0});
}

// --- folders ---

class ScopedEnv {
 public:
  // The old value is copied before the change, as the pointer from getenv may not survive it. A
  // null value removes the variable, which is a different case from setting it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that did not exist before is removed again, not left empty. Several guards in one
    // scope are undone in reverse order.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Just the pointer is kept, so the name has to outlive the guard; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AppFolders, DataAndResourceFoldersFollowTheEnvironment) {
  struct Case {
    const char* data_dir;
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // VORTIQ_DATA_DIR wins and is used as it stands. Next comes XDG_DATA_HOME with the identifier
  // appended, then .local/share under HOME. Empty values count as unset, and a relative
  // XDG_DATA_HOME is skipped, as the XDG base directory specification asks.
  const Case cases[] = {
      {"/srv/vortiq-data", "/xdg", "/home/u", "/srv/vortiq-data"},
      {nullptr, "/xdg", "/home/u", "/xdg/com.morlund.vortiq"},
      {"", "", "/home/u", "/home/u/.local/share/com.morlund.vortiq"},
      {nullptr, "relative/xdg", "/home/u", "/home/u/.local/share/com.morlund.vortiq"},
  };
  FakePlatform platform;
  for (const auto& c : cases) {
    ScopedEnv data("VORTIQ_DATA_DIR", c.data_dir);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    // Built inside the guards' scope, so that it sees this case's variables and not the ones of
    // the surrounding process.
    App app(fake::test_context(), platform, {});
    EXPECT_EQ(app.app_data_dir(), c.expected);
  }
  {
    ScopedEnv resources("VORTIQ_RESOURCE_DIR", "/opt/vortiq/resources");
    EXPECT_EQ(App(fake::test_context(), platform, {}).resource_dir(), "/opt/vortiq/resources");
  }
  ScopedEnv resources("VORTIQ_RESOURCE_DIR", nullptr);
  // With the variable unset, the resources are expected beside the executable, wherever the test
  // binary happens to lie.
  auto beside_exe = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "resources";
  EXPECT_EQ(App(fake::test_context(), platform, {}).resource_dir(), beside_exe);
}

// Integration settings pages read their own files and check for their folders; nothing outside the data
// folder, and not the credentials kept in it.
TEST(AppFiles, PagesReadTextFilesOfTheDataFolderOnly) {
  namespace fs = std::filesystem;
  // The process id keeps parallel runs apart. Removing the tree first clears what a stopped run
  // with the same id may have left.
  const fs::path root = fs::temp_directory_path() / ("vortiq-fs-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data" / "integrations" / "installed" / "demo" / "front");
  fs::create_directories(root / "data" / "auth");
  fs::create_directories(root / "outside");
  const auto write = [](const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write(root / "data" / "integrations" / "installed" / "demo" / "front" / "Main.jsx",
        "export default () => <p>olá</p>;");
  // The percent sign shows that a path is taken literally and not decoded like a URL.
  write(root / "data" / "100%.txt", "cem");
  write(root / "data" / "auth" / "credentials.json", R"({"refresh_token":"secret"})");
  write(root / "outside" / "secret.txt", "no");
  // Both links lie inside the data folder by name but lead outside, so a check on the path's text
  // alone would let them through.
  fs::create_symlink(root / "outside" / "secret.txt", root / "data" / "link.txt");
  fs::create_directory_symlink(root / "outside", root / "data" / "out");

  ScopedEnv data("VORTIQ_DATA_DIR", (root / "data").c_str());
  FakePlatform platform;
  Context context = fake::test_context({"plugin:fs|exists", "plugin:fs|read_text_file"});
  // Names a folder inside the data folder that pages may not reach, although everything around it
  // is open to them.
  context.asset_scope_withheld = {"auth"};
  App app(std::move(context), platform, {});
  auto main = platform.open_window("main");
  ASSERT_TRUE(main);
  const Json app_data = {{"baseDir", 14}};
  auto call = [&](const char* command, Json args) {
    return await(main->page().invoke(command, std::move(args)));
  };

  // ok is the expected result of reading. exists has three states: true, false for a permitted
  // path with nothing there, and null for a call that is refused. A refusal therefore does not
  // tell the page whether the file is there.
  struct Case {
    const char* what;
    Json args;
    bool ok;
    Json exists;  // null: the call fails
    const char* text;
  };
  // Relative paths need the base folder option, while absolute ones go without it but must still
  // end up inside. A folder answers true to exists and fails on read, with or without a trailing
  // slash.
  const Case cases[] = {
      {"a package page",
       {{"path", "./integrations/installed/demo/front/Main.jsx"}, {"options", app_data}},
       true,
       true,
       "export default () => <p>olá</p>;"},
      {"a name with %", {{"path", "100%.txt"}, {"options", app_data}}, true, true, "cem"},
      {"a missing page",
       {{"path", "integrations/installed/other/front/Main.jsx"}, {"options", app_data}},
       false,
       false,
       nullptr},
      {"the absolute path inside", {{"path", (root / "data" / "100%.txt").string()}}, true, true, "cem"},
      {"the credentials",
       {{"path", "auth/credentials.json"}, {"options", app_data}},
       false,
       nullptr,
       nullptr},
      {"out by ..", {{"path", "../outside/secret.txt"}, {"options", app_data}}, false, nullptr, nullptr},
      {"out by a link", {{"path", "link.txt"}, {"options", app_data}}, false, nullptr, nullptr},
      {"an absolute path outside",
       {{"path", (root / "outside" / "secret.txt").string()}},
       false,
       nullptr,
       nullptr},
      {"another base folder", {{"path", "x.txt"}, {"options", {{"baseDir", 11}}}}, false, nullptr, nullptr},
      {"relative without a base", {{"path", "100%.txt"}}, false, nullptr, nullptr},
      {"no path", {{"options", app_data}}, false, nullptr, nullptr},
      // A folder exists as a file does; it is not a text to read.
      {"a folder",
       {{"path", "integrations/installed/demo/front"}, {"options", app_data}},
       false,
       true,
       nullptr},
      {"a folder with a slash",
       {{"path", "integrations/installed/demo/"}, {"options", app_data}},
       false,
       true,
       nullptr},
      {"the absolute folder inside",
       {{"path", (root / "data" / "integrations").string()}},
       false,
       true,
       nullptr},
      {"a missing folder",
       {{"path", "integrations/installed/other/"}, {"options", app_data}},
       false,
       false,
       nullptr},
      {"the credentials folder", {{"path", "auth"}, {"options", app_data}}, false, nullptr, nullptr},
      {"a folder out by a link", {{"path", "out"}, {"options", app_data}}, false, nullptr, nullptr},
      {"a folder out by ..", {{"path", "../outside"}, {"options", app_data}}, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto exists = call("plugin:fs|exists", c.args);
    if (c.exists.is_null()) {
      EXPECT_FALSE(exists.ok) << c.what;
    } else {
      EXPECT_TRUE(exists.ok) << c.what << ": " << exists.value;
      EXPECT_EQ(exists.value, c.exists) << c.what;
    }
    auto read = call("plugin:fs|read_text_file", c.args);
    EXPECT_EQ(read.ok, c.ok) << c.what << ": " << read.value;
    if (c.text) {
      EXPECT_EQ(read.value, std::string(c.text)) << c.what;
    }
    // A refusal must not give anything away in its text either. The word occurs in the stored
    // token and in the name of the file outside, so neither content nor resolved path may be
    // repeated.
    if (!c.ok) {
      EXPECT_EQ(read.value.dump().find("secret"), std::string::npos) << c.what;
    }
  }
  fs::remove_all(root);
}

// Profile pictures are listed from their folder; folders are scoped like files, links and ".." included.
TEST(AppFiles, PagesListFoldersOfTheDataFolderOnly) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vortiq-dir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path images = root / "data" / "profiles" / "p1" / "images";
  fs::create_directories(images / "old");
  fs::create_directories(root / "data" / "auth");
  fs::create_directories(root / "outside");
  for (const char* name : {"b.png", "a.jpg"}) std::ofstream(images / name) << "x";
  std::ofstream(root / "outside" / "secret.png") << "no";
  fs::create_symlink(root / "outside", root / "data" / "out");
  // A link to a file outside, placed in a folder that may be listed. Its name may appear in the
  // listing, but its content may not be read through it.
  fs::create_symlink(root / "outside" / "secret.png", images / "c.png");

  ScopedEnv data("VORTIQ_DATA_DIR", (root / "data").c_str());
  FakePlatform platform;
  Context context = fake::test_context({"plugin:fs|read_dir", "plugin:fs|read_text_file"});
  context.asset_scope_withheld = {"auth"};
  App app(std::move(context), platform, {});
  auto main = platform.open_window("main");
  ASSERT_TRUE(main);
  const Json app_data = {{"baseDir", 14}};
  auto call = [&](const char* command, Json args) {
    return await(main->page().invoke(command, std::move(args)));
  };

  const auto entry = [](const char* name, bool dir, bool file, bool link) {
    return Json{{"name", name}, {"isDirectory", dir}, {"isFile", file}, {"isSymlink", link}};
  };
  // Entries are expected sorted by name, although b.png is created before a.jpg. The link c.png
  // has both isFile and isSymlink set: the type is that of its target, and the link is reported in
  // addition.
  const Json listed = Json::array({entry("a.jpg", false, true, false), entry("b.png", false, true, false),
                                   entry("c.png", false, true, true), entry("old", true, false, false)});
  struct Case {
    const char* what;
    Json args;
    Json entries;  // null: the call fails
  };
  // A missing folder and a plain file are failures, not empty lists, so a page can tell them from
  // a folder with nothing in it.
  const Case cases[] = {
      {"the absolute folder", {{"path", images.string()}}, listed},
      {"relative to the data folder", {{"path", "profiles/p1/images"}, {"options", app_data}}, listed},
      {"a missing folder", {{"path", "profiles/p2/images"}, {"options", app_data}}, nullptr},
      {"a file", {{"path", "profiles/p1/images/a.jpg"}, {"options", app_data}}, nullptr},
      {"the credentials", {{"path", "auth"}, {"options", app_data}}, nullptr},
      {"out by ..", {{"path", "../outside"}, {"options", app_data}}, nullptr},
      {"out by a link", {{"path", "out"}, {"options", app_data}}, nullptr},
      {"an absolute folder outside", {{"path", (root / "outside").string()}}, nullptr},
      {"relative without a base", {{"path", "profiles"}}, nullptr},
  };
  for (const auto& c : cases) {
    auto result = call("plugin:fs|read_dir", c.args);
    EXPECT_EQ(result.ok, !c.entries.is_null()) << c.what << ": " << result.value;
    if (!c.entries.is_null()) {
      EXPECT_EQ(result.value, c.entries) << c.what;
    }
    EXPECT_EQ(result.value.dump().find("secret"), std::string::npos) << c.what;
  }
  // A listed link that leads out is still not readable through the folder.
  EXPECT_FALSE(call("plugin:fs|read_text_file", {{"path", (images / "c.png").string()}}).ok);
  fs::remove_all(root);
}

// Integration settings pages write inside an installed integration's folder only, and may send an event
// to one window by its label.
TEST(AppFiles, PagesWriteInsideAnIntegrationsFolderOnly) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("vortiq-write-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path demo = root / "data" / "integrations" / "installed" / "demo";
  fs::create_directories(demo / "front");
  fs::create_directories(root / "outside");
  // This link sits inside the integration's own folder, where writing is allowed, so only
  // resolving it shows that it leads outside.
  fs::create_symlink(root / "outside", demo / "out");

  ScopedEnv data("VORTIQ_DATA_DIR", (root / "data").c_str());
  FakePlatform platform;
  App app(fake::test_context({"plugin:fs|write_file", "plugin:fs|mkdir", "plugin:fs|read_text_file",
                              "plugin:event|emit_to", "plugin:event|listen"}),
          platform, {});
  auto main = platform.open_window("main");
  auto secondary = platform.open_window("secondary");
  ASSERT_TRUE(main && secondary);
  const Json app_data = {{"baseDir", 14}};
  auto call = [&](const char* command, Json args) {
    return await(main->page().invoke(command, std::move(args)));
  };

  struct Case {
    const char* what;
    const char* command;
    Json args;
    bool ok;
    // Left empty for the refused cases, where it is not looked at.
    fs::path created;  // checked when the call succeeds
  };
  // data may be text or an array of byte values; an object is refused. A file needs an existing
  // parent, while mkdir with recursive creates the whole chain. Writing starts below an installed
  // integration's folder: neither the data folder's own files nor a new integration folder can be
  // made this way.
  const Case cases[] = {
      {"text into its folder",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/settings.json"},
        {"options", app_data},
        {"data", "{\"port\":21213}"}},
       true,
       demo / "settings.json"},
      {"bytes by absolute path",
       "plugin:fs|write_file",
       {{"path", (demo / "b.bin").string()}, {"data", {1, 2, 255}}},
       true,
       demo / "b.bin"},
      {"a folder tree",
       "plugin:fs|mkdir",
       {{"path", "integrations/installed/demo/cache/a/b"},
        {"options", {{"baseDir", 14}, {"recursive", true}}}},
       true,
       demo / "cache" / "a" / "b"},
      {"into a missing folder",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/none/x.txt"}, {"options", app_data}, {"data", "x"}},
       false,
       {}},
      {"out by ..",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/../../../x.txt"}, {"options", app_data}, {"data", "x"}},
       false,
       {}},
      {"out by a link",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/out/x.txt"}, {"options", app_data}, {"data", "x"}},
       false,
       {}},
      {"a folder out by a link",
       "plugin:fs|mkdir",
       {{"path", "integrations/installed/demo/out/d"}, {"options", app_data}},
       false,
       {}},
      {"the data folder's own files",
       "plugin:fs|write_file",
       {{"path", "vortiq-config.json"}, {"options", app_data}, {"data", "{}"}},
       false,
       {}},
      {"the integration's folder itself",
       "plugin:fs|mkdir",
       {{"path", "integrations/installed/other"}, {"options", app_data}},
       false,
       {}},
      {"data that is neither text nor bytes",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/c.txt"}, {"options", app_data}, {"data", {{"a", 1}}}},
       false,
       {}},
      {"relative without a base",
       "plugin:fs|write_file",
       {{"path", "integrations/installed/demo/d.txt"}, {"data", "x"}},
       false,
       {}},
  };
  for (const auto& c : cases) {
    auto result = call(c.command, c.args);
    EXPECT_EQ(result.ok, c.ok) << c.what << ": " << result.value;
    if (c.ok) {
      EXPECT_TRUE(fs::exists(c.created)) << c.what;
    }
  }
  // A refused call must leave nothing behind. Had the link been followed, x.txt or the folder d
  // would now be in here.
  EXPECT_TRUE(fs::is_empty(root / "outside"));
  EXPECT_FALSE(fs::exists(root / "x.txt"));
  // Reads the file back through the page's own command, so writing and reading have to agree on
  // the path and the content.
  EXPECT_EQ(call("plugin:fs|read_text_file", {{"path", (demo / "settings.json").string()}}).value,
            "{\"port\":21213}");
  std::ifstream bytes(demo / "b.bin", std::ios::binary);
  // The array 1, 2, 255 has to end up as exactly these three bytes, not as its JSON text. The file
  // is opened in binary mode for that comparison.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(bytes)), std::istreambuf_iterator<char>()),
            "\x01\x02\xff");

  // emit_to reaches the pages of the named window only.
  main->page().listen("demo::ping").get();
  // Both pages listen to the same name, so the target label alone decides which of them gets the
  // event.
  secondary->page().listen("demo::ping").get();
  EXPECT_TRUE(call("plugin:event|emit_to",
                   {{"target", "secondary"}, {"event", "demo::ping"}, {"payload", {{"n", 1}}}})
                  .ok);
  auto received = secondary->page().next_event_named("demo::ping", std::chrono::seconds(10));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->payload, (Json{{"n", 1}}));
  app.flush_events();
  // The flush before it has already delivered whatever was queued, so a short wait is enough to
  // show that nothing came for this page.
  EXPECT_FALSE(main->page().next_event_named("demo::ping", std::chrono::milliseconds(200)));
  // Without a target the call fails; it does not fall back to sending to all windows.
  EXPECT_FALSE(call("plugin:event|emit_to", {{"event", "demo::ping"}}).ok);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vortiq::platform::framework
