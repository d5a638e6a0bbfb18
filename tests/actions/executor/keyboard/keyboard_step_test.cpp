// The keyboard step on Xvfb, watched by a second X client.
#include "raw_key_observer.hpp"
#include "vortiq/actions/executor/keyboard/keyboardex.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>

namespace vortiq::actions::executor::keyboard {
namespace {

using keys::keyname::Key;
using platform::input::testing::KeyEvent;
using platform::input::testing::RawKeyObserver;
using namespace std::chrono_literals;

// Each test spawns the keyboard step as a coroutine on the shared runtime and gets a future for
// its end. The observer, a separate X client, reports the key events that really reached the
// display, while the step's own messages collect in logged. A test waits for the future first and
// reads logged afterwards, when no callback can still be appending to it.
struct KeyboardStep : ::testing::Test {
  std::future<void> run(const records::action::KeyboardAction& step, const steps::ControlChannel& control,
                        platform::input::KeySimulator* keys) {
    return boost::asio::co_spawn(rt::io(),
                                 keyboard_step(step, control, keys,
                                               [this](const std::string& line) {
                                                 // The step calls this from the runtime while the
                                                 // test's thread owns the fixture, hence the lock. It
                                                 // captures the fixture, which must outlive the step.
                                                 std::lock_guard lock(mutex);
                                                 logged.push_back(line);
                                               }),
                                 boost::asio::use_future);
  }
  // Waits without calling get(), so a hung step shows up as false after 30 s instead of blocking
  // the test program.
  static bool ended(std::future<void>& f) { return f.wait_for(30s) == std::future_status::ready; }

  RawKeyObserver observer;
  platform::input::KeySimulator keys = *platform::input::KeySimulator::open();
  std::mutex mutex;
  std::vector<std::string> logged;
};

TEST_F(KeyboardStep, PressesInOrderHoldsAndReleasesInTheSameOrder) {
  const records::action::KeyboardAction step{{Key::ControlLeft, Key::KeyC}, 0.5};
  auto done = run(step, {}, &keys);
  ASSERT_TRUE(ended(done));
  // The keys come up in the order they went down, not mirrored: Control is released before C.
  EXPECT_EQ(observer.next(4),
            (std::vector<KeyEvent>{
                {true, Key::ControlLeft}, {true, Key::KeyC}, {false, Key::ControlLeft}, {false, Key::KeyC}}));
  EXPECT_TRUE(logged.empty());
}

TEST_F(KeyboardStep, AStoppedHoldStillReleasesItsKeys) {
  // 3600 is far beyond the 30 s that ended() allows, so the test can pass only if the stop cuts
  // the hold short.
  const records::action::KeyboardAction step{{Key::ShiftLeft, Key::KeyA}, 3600};
  steps::ControlChannel control;
  auto done = run(step, control, &keys);
  // Reading both presses first proves the keys are down before the stop is sent.
  EXPECT_EQ(observer.next(2), (std::vector<KeyEvent>{{true, Key::ShiftLeft}, {true, Key::KeyA}}));
  control.send(2);
  ASSERT_TRUE(ended(done));
  EXPECT_EQ(observer.next(2), (std::vector<KeyEvent>{{false, Key::ShiftLeft}, {false, Key::KeyA}}));
}

TEST_F(KeyboardStep, DurationsThatAreNoWaitEndAtOnce) {
  // NaN compares false with every number, so a plain test for zero or less would let it through as
  // a wait.
  for (double duration : {0.0, -5.0, std::nan("")}) {
    const records::action::KeyboardAction step{{Key::KeyB}, duration};
    auto done = run(step, {}, &keys);
    ASSERT_TRUE(ended(done)) << duration;
    EXPECT_EQ(observer.next(2), (std::vector<KeyEvent>{{true, Key::KeyB}, {false, Key::KeyB}}));
  }
  // No keys: it only waits, and a stop ends the wait.
  steps::ControlChannel stopped;
  // The stop is sent before the step starts, so the channel has to keep it for a reader that comes
  // later.
  stopped.send(1);
  const records::action::KeyboardAction empty{{}, 3600};
  auto done = run(empty, stopped, &keys);
  ASSERT_TRUE(ended(done));
}

TEST_F(KeyboardStep, KeysThatCannotBeSentAreLoggedAndTheOthersStillGo) {
  // Q stands beside two keys that cannot be simulated; their failures must not keep it from being
  // pressed or released.
  const records::action::KeyboardAction step{{Key::KeyQ, Key::Function, keys::keyname::KeyName::unknown(0)},
                                             0};
  auto done = run(step, {}, &keys);
  ASSERT_TRUE(ended(done));
  EXPECT_EQ(observer.next(2), (std::vector<KeyEvent>{{true, Key::KeyQ}, {false, Key::KeyQ}}));
  // Two failing keys give four lines: both presses in key order, then both releases.
  EXPECT_EQ(logged, (std::vector<std::string>{"error key pressed Function: Could not simulate event",
                                              "error key pressed Unknown(0): Could not simulate event",
                                              "error key released Function: Could not simulate event",
                                              "error key released Unknown(0): Could not simulate event"}));

  // Without a display connection every key is reported and the step ends as usual.
  logged.clear();
  const records::action::KeyboardAction one{{Key::KeyW}, 0};
  // A null simulator is an accepted argument; the single key still yields one line for its press
  // and one for its release.
  auto without = run(one, {}, nullptr);
  ASSERT_TRUE(ended(without));
  EXPECT_EQ(logged, (std::vector<std::string>{"error key pressed KeyW: Could not simulate event",
                                              "error key released KeyW: Could not simulate event"}));
}

}  // namespace
}  // namespace vortiq::actions::executor::keyboard
