/*
 * Sends keys through a simulator and compares the events that come back with the exact list
 * expected. KeyboardTest reads raw events on a second X connection, while HeldKeys asks a game
 * window what it received until no more arrives. Errors are compared by text: press_all and
 * release_all return one string for each key that could not be sent, so an empty vector means
 * success. The display is shared by the tests, so the one that edits the keymap restores it before
 * it ends.
 */
#include "vortiq/platform/input/key_simulator.hpp"

#include "game_window.hpp"
#include "raw_key_observer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

// After gtest: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace vortiq::platform::input {
namespace {

using keys::keyname::display_name;
using keys::keyname::Key;
using testing::KeyEvent;
using testing::RawKeyObserver;

// A simulator and an observer on the same display. Every check ends with a sentinel key so that the
// events before it are exactly what the keys under test produced.
class KeyboardTest : public ::testing::Test {
 protected:
  // observer_ is built with the fixture, before this runs, so it is already listening when the
  // first key is sent. A failed ASSERT here keeps the test body from running with an empty
  // simulator_.
  void SetUp() override {
    auto opened = KeySimulator::open();
    ASSERT_TRUE(opened) << opened.error().text;
    simulator_.emplace(std::move(*opened));
  }

  // Returns what the observer saw before the sentinel's press, and checks that its release follows
  // directly. The sentinel must not be among the keys under test, since its first event ends the
  // collection. The checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::vector<KeyEvent> events_until_sentinel(KeyName sentinel = Key::Escape) {
    EXPECT_TRUE(simulator_->press(sentinel));
    EXPECT_TRUE(simulator_->release(sentinel));
    std::vector<KeyEvent> seen;
    // next() returns nullopt after its ten-second limit, which ends the loop and reports the
    // failure below instead of hanging.
    while (auto e = observer_.next()) {
      if (e->key == sentinel) {
        EXPECT_EQ(observer_.next(), (KeyEvent{false, sentinel}));
        return seen;
      }
      seen.push_back(*e);
    }
    ADD_FAILURE() << "the sentinel key never arrived";
    return seen;
  }

  // Members are destroyed in reverse order, so the simulator goes before the observer.
  RawKeyObserver observer_;
  std::optional<KeySimulator> simulator_;
};

// The empty list must give neither errors nor events.
TEST_F(KeyboardTest, PressesInListOrderAndReleasesInTheSameOrder) {
  const std::vector<std::vector<KeyName>> cases = {
      {Key::ControlLeft, Key::KeyC},
      {Key::KeyZ, Key::ShiftRight, Key::Kp5, Key::F1, Key::AltGr},
      {},
  };
  for (const auto& keys : cases) {
    EXPECT_EQ(simulator_->press_all(keys), std::vector<std::string>{});
    EXPECT_EQ(simulator_->release_all(keys), std::vector<std::string>{});
    // For {ControlLeft, KeyC} this builds Control down, C down, Control up, C up. The releases are
    // not in reverse order.
    std::vector<KeyEvent> expected;
    for (const KeyName& k : keys) expected.push_back({true, k});
    for (const KeyName& k : keys) expected.push_back({false, k});
    EXPECT_EQ(events_until_sentinel(), expected);
  }
}

// Keyboard steps that run at once share the connection; each one's keys reach the display together.
TEST_F(KeyboardTest, ListsSentFromSeveralThreadsAreNeverMixed) {
  // The lists have no key in common. A key held by both threads would be pressed only once, and
  // the count below would no longer hold.
  const std::vector<std::vector<KeyName>> lists = {{Key::ControlLeft, Key::KeyC, Key::KeyV},
                                                   {Key::ShiftLeft, Key::KeyX, Key::KeyZ}};
  constexpr int kRounds = 30;
  std::vector<std::thread> senders;
  for (const auto& keys : lists) {
    // The reference to keys stays valid because it names an element of lists, which outlives the
    // joined threads.
    senders.emplace_back([this, &keys] {
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(simulator_->press_all(keys).empty());
        EXPECT_TRUE(simulator_->release_all(keys).empty());
      }
    });
  }
  for (auto& t : senders) t.join();
  auto seen = events_until_sentinel();
  // 2 lists x 30 rounds x 6 events (3 presses and 3 releases) make 360. This is an ASSERT because
  // the loop below indexes seen in groups of three.
  ASSERT_EQ(seen.size(), lists.size() * kRounds * 6);
  for (std::size_t at = 0; at < seen.size(); at += 3) {
    // The first key of each group tells which list it must be, as the two lists start differently.
    // Which thread comes first is left open; only a group broken up by the other thread's keys
    // fails.
    const auto& list = seen[at].key == lists[0][0] ? lists[0] : lists[1];
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(seen[at + k].key, list[k]) << "at " << at + k;
      EXPECT_EQ(seen[at + k].down, seen[at].down) << "at " << at + k;
    }
  }
}

// The table serves both directions: what the simulator presses, the hook must name back the same.
TEST_F(KeyboardTest, EveryKeyOfTheDisplayRoundTripsThroughTheTable) {
  // The default X keymap has no keys for these.
  std::set<Key> unmapped = {Key::Function};
  // Adds the twelve consecutive enum values that start at F13.
  for (int f = 0; f < 12; ++f) unmapped.insert(static_cast<Key>(static_cast<int>(Key::F13) + f));

  // The bound leaves out the last value: with a count of 5, i would run from 0 to 3.
  for (std::size_t i = 0; i + 1 < keys::keyname::kKeyCount; ++i) {
    const KeyName key = static_cast<Key>(i);
    SCOPED_TRACE(display_name(key));
    // Escape is one of the keys tested, so it needs another sentinel; otherwise its own press
    // would end the collection.
    const KeyName sentinel = key == Key::Escape ? Key::Tab : Key::Escape;
    const auto pressed = simulator_->press_all({&key, 1});
    const auto released = simulator_->release_all({&key, 1});
    // A key without a keycode must fail on release as well as on press, and leave no event behind.
    if (unmapped.contains(key.key())) {
      EXPECT_EQ(pressed, std::vector<std::string>{"error key pressed " + display_name(key) +
                                                  ": Could not simulate event"});
      EXPECT_EQ(released, std::vector<std::string>{"error key released " + display_name(key) +
                                                   ": Could not simulate event"});
      EXPECT_EQ(events_until_sentinel(sentinel), std::vector<KeyEvent>{});
    } else {
      EXPECT_EQ(pressed, std::vector<std::string>{});
      EXPECT_EQ(released, std::vector<std::string>{});
      EXPECT_EQ(events_until_sentinel(sentinel), (std::vector<KeyEvent>{{true, key}, {false, key}}));
    }
  }
}

// The keymap can change under a running program (another layout); a key that leaves it fails alone.
TEST_F(KeyboardTest, KeyRemovedFromTheKeymapFailsAndTheOthersAreStillSent) {
  // The keymap belongs to the server, so a change made on the observer's connection also applies
  // to the simulator's.
  Display* d = observer_.display();
  // XKeysymToKeycode returns 0 when no keycode carries the symbol.
  const KeyCode pause = XKeysymToKeycode(d, XK_Pause);
  ASSERT_NE(pause, 0);
  int per_keycode = 0;
  // Keeps the symbols for the restore below. per_keycode is filled in here and sets the length of
  // both the cleared and the restored list.
  KeySym* saved = XGetKeyboardMapping(d, pause, 1, &per_keycode);
  std::vector<KeySym> cleared(per_keycode, NoSymbol);
  XChangeKeyboardMapping(d, pause, per_keycode, cleared.data(), 1);
  // Waits until the server has handled the change. Requests on two connections have no fixed
  // order, so without this the simulator's keys could get there first.
  XSync(d, False);

  // Pause stands in the middle to show that the key after it is still sent.
  const std::vector<KeyName> keys = {Key::KeyA, Key::Pause, Key::KeyB};
  EXPECT_EQ(simulator_->press_all(keys),
            std::vector<std::string>{"error key pressed Pause: Could not simulate event"});
  EXPECT_EQ(simulator_->release_all(keys),
            std::vector<std::string>{"error key released Pause: Could not simulate event"});
  EXPECT_EQ(
      events_until_sentinel(),
      (std::vector<KeyEvent>{{true, Key::KeyA}, {true, Key::KeyB}, {false, Key::KeyA}, {false, Key::KeyB}}));

  // Puts the symbols back for the tests that follow, then shows that the same simulator can press
  // Pause again without being reopened.
  XChangeKeyboardMapping(d, pause, per_keycode, saved, 1);
  XFree(saved);
  XSync(d, False);
  EXPECT_TRUE(simulator_->press(Key::Pause));
  EXPECT_TRUE(simulator_->release(Key::Pause));
  EXPECT_EQ(events_until_sentinel(), (std::vector<KeyEvent>{{true, Key::Pause}, {false, Key::Pause}}));
}

TEST_F(KeyboardTest, UnknownKeySendsItsRawKeycode) {
  Display* d = observer_.display();
  int min_keycode = 0, max_keycode = 0;
  XDisplayKeycodes(d, &min_keycode, &max_keycode);
  std::optional<unsigned> blank;  // a keycode without symbols: the hook can only report its number
  // Searches down from the highest keycode and stops at the first one whose symbols are all
  // NoSymbol.
  for (int kc = max_keycode; kc >= min_keycode && !blank; --kc) {
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(kc), 1, &per);
    bool empty = true;
    for (int i = 0; i < per; ++i) empty = empty && syms[i] == NoSymbol;
    XFree(syms);
    if (empty) blank = static_cast<unsigned>(kc);
  }
  ASSERT_TRUE(blank);

  // This keycode does have a symbol, so it is sent by number but observed as KeyA, next to the
  // blank one that comes back as a number.
  const KeyName a_by_code = KeyName::unknown(XKeysymToKeycode(d, XK_a));
  const std::vector<KeyName> keys = {KeyName::unknown(*blank), a_by_code};
  EXPECT_EQ(simulator_->press_all(keys), std::vector<std::string>{});
  EXPECT_EQ(simulator_->release_all(keys), std::vector<std::string>{});
  EXPECT_EQ(events_until_sentinel(), (std::vector<KeyEvent>{{true, KeyName::unknown(*blank)},
                                                            {true, Key::KeyA},
                                                            {false, KeyName::unknown(*blank)},
                                                            {false, Key::KeyA}}));

  // Numbers outside the display's keycode range are refused before they reach the server.
  for (std::uint32_t code : {0u, static_cast<std::uint32_t>(max_keycode) + 1, 4294967295u}) {
    // The codes lie just outside both ends of the range and at the 32-bit maximum. With a highest
    // keycode of 255, cutting 4294967295 down to one byte would give 255, a valid keycode, so the
    // check has to see the full number.
    const KeyName key = KeyName::unknown(code);
    EXPECT_EQ(simulator_->press_all({&key, 1}),
              std::vector<std::string>{"error key pressed Unknown(" + std::to_string(code) +
                                       "): Could not simulate event"});
  }
  EXPECT_EQ(events_until_sentinel(), std::vector<KeyEvent>{});
}

TEST(KeySimulatorOpen, FailsWithAnErrorWithoutADisplay) {
  auto named = KeySimulator::open(":4242");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text, "cannot open display \":4242\"");

  // Copied into a string because the pointer from getenv may not survive the changes to the
  // environment.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  auto from_environment = KeySimulator::open();
  // Restored before the ASSERT, which would leave the test on failure and keep DISPLAY unset for
  // later ones.
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_FALSE(from_environment);
  EXPECT_FALSE(from_environment.error().text.empty());
}

}  // namespace
}  // namespace vortiq::platform::input

namespace vortiq::platform::input {
namespace {

using keys::keyname::Key;
using vortiq::testing::GameKeyEvent;
using vortiq::testing::GameWindow;

// What the focused game receives: key steps that run at once share keys.
class HeldKeys : public ::testing::Test {
 protected:
  HeldKeys() : simulator(*KeySimulator::open()) {}

  // Declared before the simulator, so the window is there before any key is sent and outlives the
  // simulator.
  GameWindow game;
  KeySimulator simulator;
};

// The cases are not independent: the second and the fourth release a hold left by the one before,
// so their order matters.
TEST_F(HeldKeys, AKeyHeldBySeveralCallersIsLetGoWhenTheLastOfThemReleasesIt) {
  using Keys = std::vector<KeyName>;
  struct Step {
    bool press;
    Keys keys;
  };
  // seen is all that the window receives during the whole case, not after each step.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<GameKeyEvent> seen;
  };
  // In the first case Shift is held once, then twice, and the release brings it back to one, so
  // only "a" goes up. In the third, three holds less two leave one, so Control stays down.
  const std::vector<Case> cases = {
      {"two holds of one key, released in turn",
       {{true, {Key::ShiftLeft}}, {true, {Key::ShiftLeft, Key::KeyA}}, {false, {Key::ShiftLeft, Key::KeyA}}},
       {{true, "Shift_L"}, {true, "a"}, {false, "a"}}},
      {"the other hold ends too", {{false, {Key::ShiftLeft}}}, {{false, "Shift_L"}}},
      {"three holds, two released",
       {{true, {Key::ControlLeft}},
        {true, {Key::ControlLeft}},
        {true, {Key::ControlLeft}},
        {false, {Key::ControlLeft}},
        {false, {Key::ControlLeft}}},
       {{true, "Control_L"}}},
      {"the third release lets it go", {{false, {Key::ControlLeft}}}, {{false, "Control_L"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& step : c.steps) {
      EXPECT_EQ(step.press ? simulator.press_all(step.keys) : simulator.release_all(step.keys),
                std::vector<std::string>{});
    }
    EXPECT_EQ(game.keys_until_quiet(), c.seen);
  }
}

// Each key is held twice, yet one release_held() lets it go with a single release event. After
// that the simulator refuses presses, with one error per key.
TEST_F(HeldKeys, AtTheEndEveryHeldKeyIsLetGoAndNoneIsPressedAfter) {
  const std::vector<KeyName> keys = {Key::ControlLeft, Key::KeyA};
  EXPECT_TRUE(simulator.press_all(keys).empty());
  EXPECT_TRUE(simulator.press_all(keys).empty());
  EXPECT_EQ(game.keys_until_quiet(), (std::vector<GameKeyEvent>{{true, "Control_L"}, {true, "a"}}));
  simulator.release_held();
  EXPECT_EQ(game.keys_until_quiet(), (std::vector<GameKeyEvent>{{false, "Control_L"}, {false, "a"}}));
  EXPECT_EQ(simulator.press_all(keys),
            (std::vector<std::string>{"error key pressed ControlLeft: Could not simulate event",
                                      "error key pressed KeyA: Could not simulate event"}));
  EXPECT_EQ(game.keys_until_quiet(), std::vector<GameKeyEvent>{});

  // A simulator that goes away lets go of what it holds.
  {
    // A second simulator is needed because the first no longer presses. Alt is never released
    // explicitly; the end of the scope does it.
    auto other = *KeySimulator::open();
    EXPECT_TRUE(other.press(Key::Alt));
  }
  EXPECT_EQ(game.keys_until_quiet(), (std::vector<GameKeyEvent>{{true, "Alt_L"}, {false, "Alt_L"}}));
}

}  // namespace
}  // namespace vortiq::platform::input
