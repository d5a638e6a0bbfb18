// The event channel's hub on its own: what its destructor waits for, and listeners that destroy it.
#include "vortiq/platform/framework/event_hub.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <thread>

namespace vortiq::platform::framework::detail {
namespace {

using namespace std::chrono_literals;

// The hub lives in storage that outlives it, so a delivery that goes on after its destructor shows in what
// the test records rather than in freed memory.
class EventHubTest : public ::testing::Test {
 protected:
  EventHubTest() { settle(); }

  // Once this returns the delivery thread sleeps: an event whose listeners all hand off then goes out on
  // its publisher's thread.
  void settle() {
    hub->publish("settle", "null", {}, false);
    hub->flush();
  }

  std::optional<EventHub> hub{std::in_place, [](std::string_view, std::string) {}};
  EventHub* const raw = &*hub;  // what listeners and other threads use, never the optional itself
};

TEST_F(EventHubTest, DestructionWaitsForAListenerRunningOnAPublishersThread) {
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future();
  std::promise<void> destroyed;
  auto destructor_returned = destroyed.get_future();
  std::atomic<bool> listener_done{false};
  std::thread::id listener_thread;
  raw->listen(
      "deploy",
      [&](const Event&) {
        listener_thread = std::this_thread::get_id();
        entered.count_down();
        released.wait();
        raw->publish("after", "null", {}, true);  // the hub must still be whole here
        listener_done = true;
      },
      EventHub::Runs::anywhere);
  std::thread::id publisher_thread;
  std::thread publisher([&] {
    publisher_thread = std::this_thread::get_id();
    raw->publish("deploy", "1", {}, true);
  });
  entered.wait();
  // The listener goes on once the destructor has begun (a flush ends when the hub stops) and either
  // returned or still waits for it a while later.
  std::thread releaser([&] {
    raw->flush();
    (void)destructor_returned.wait_for(200ms);
    release.set_value();
  });
  hub.reset();
  const bool done_when_destroyed = listener_done;
  destroyed.set_value();
  publisher.join();
  releaser.join();
  EXPECT_EQ(listener_thread, publisher_thread) << "the event was meant to go out on its publisher's thread";
  EXPECT_TRUE(done_when_destroyed) << "the destructor returned while a listener of the hub still ran";
}

// A listener that destroys its own hub neither waits for itself nor lets the hub's other listeners run
// after it, wherever it runs.
TEST_F(EventHubTest, AListenerThatDestroysItsHubEndsTheDelivery) {
  struct Case {
    const char* where;
    EventHub::Runs runs;
    bool on_publisher;
  };
  const Case cases[] = {
      {"on the publisher's thread", EventHub::Runs::anywhere, true},
      {"on the delivery thread", EventHub::Runs::on_delivery_thread, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    if (!hub) {
      hub.emplace([](std::string_view, std::string) {});
      settle();
    }
    EventHub* const current = &*hub;
    std::atomic<bool> destroyed{false}, second_ran{false};
    std::thread::id first_thread;
    current->listen(
        "deploy",
        [&](const Event&) {
          first_thread = std::this_thread::get_id();
          hub.reset();
          destroyed = true;
        },
        c.runs);
    // The second listener's copies go once no delivery holds it any more.
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> held = token;
    current->listen(
        "deploy", [&, token](const Event&) { second_ran = true; }, c.runs);
    token.reset();
    current->publish("deploy", "1", {}, true);
    for (int i = 0; i < 10000 && !held.expired(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(held.expired()) << "the delivery never ended";
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(first_thread == std::this_thread::get_id(), c.on_publisher);
    EXPECT_FALSE(second_ran) << "a listener ran after its hub was destroyed";
  }
}

}  // namespace
}  // namespace vortiq::platform::framework::detail
