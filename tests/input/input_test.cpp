// The hook's callback: the held set, the hotkey payloads, the raw events and the observers.
#include "vortiq/input/input.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vortiq::input::HotkeyPress;
using vortiq::keys::keyname::Key;
using vortiq::keys::keyname::KeyName;
namespace in = vortiq::input;
namespace pi = vortiq::platform::input;

// Feeds events straight to the hook's callback, with no display or hook thread, and collects what
// comes out on its two links: raw events in emitted, hotkey payloads in presses.
class Callback : public testing::Test {
 protected:
  Callback() {
    links.emit = [this](std::string_view name, const json& payload) {
      std::lock_guard lock(mutex);
      emitted.emplace_back(std::string(name), payload);
    };
    links.start_sequence = [this](HotkeyPress press) {
      std::lock_guard lock(mutex);
      presses.push_back(std::move(press));
    };
  }
  // The held keys belong to the input module and outlive the fixture, so each test has to release
  // what it pressed; a key left down would show up in the next test's payloads.
  ~Callback() override { EXPECT_TRUE(in::held_keys().empty()) << "a test left a key held"; }

  void feed(const pi::InputEvent& e) { in::input_hook_callback(e, links); }
  // Payload keys are compared as sets, which leaves their order out of the check.
  static std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

  in::HookLinks links;
  std::mutex mutex;
  std::vector<std::pair<std::string, json>> emitted;
  std::vector<HotkeyPress> presses;
};

// Four presses give four payloads, while the releases give none. Each payload holds the keys down
// at that moment, the new one included.
TEST_F(Callback, PressesBuildHotkeyPayloadsFromTheHeldSet) {
  feed(pi::KeyPressed{Key::ControlLeft});
  feed(pi::KeyPressed{Key::KeyA});
  // A press of a key already held counts as a repetition: is_repeating turns true and the held set
  // stays ControlLeft and KeyA.
  feed(pi::KeyPressed{Key::KeyA});  // the keyboard repeats it
  feed(pi::KeyReleased{Key::ControlLeft});
  // The release just before took ControlLeft out of the held set, so this press is a first one
  // again, with KeyA still held beside it.
  feed(pi::KeyPressed{Key::ControlLeft});
  feed(pi::KeyReleased{Key::KeyA});
  feed(pi::KeyReleased{Key::ControlLeft});
  feed(pi::KeyReleased{Key::F5});  // never pressed: nothing to take out

  // Must stop the test on a mismatch, since the loop below uses the size of presses to index the
  // four expected rows.
  ASSERT_EQ(presses.size(), 4u);
  const struct {
    const char* key;
    bool repeating;
    std::set<std::string> keys;
  } expected[] = {
      {"ControlLeft", false, {"ControlLeft"}},
      {"KeyA", false, {"ControlLeft", "KeyA"}},
      {"KeyA", true, {"ControlLeft", "KeyA"}},
      {"ControlLeft", false, {"ControlLeft", "KeyA"}},
  };
  for (std::size_t i = 0; i < presses.size(); ++i) {
    EXPECT_EQ(presses[i].key, expected[i].key) << i;
    EXPECT_EQ(presses[i].is_repeating, expected[i].repeating) << i;
    EXPECT_EQ(as_set(presses[i].keys), expected[i].keys) << i;
  }
  EXPECT_EQ(in::hotkey_payload(presses[1]).size(), 3u);
  EXPECT_EQ(in::hotkey_payload(presses[2])["is_repeating"], true);

  std::vector<std::string> names;
  for (const auto& [name, payload] : emitted) names.push_back(name);
  // The raw events mirror the input one for one: the repeated press is sent again, and even the
  // release of the never pressed F5 goes out, which makes eight.
  EXPECT_EQ(names, (std::vector<std::string>{"input-key-press", "input-key-press", "input-key-press",
                                             "input-key-release", "input-key-press", "input-key-release",
                                             "input-key-release", "input-key-release"}));
  EXPECT_EQ(emitted[1].second, "KeyA");
}

// A nameless key has two spellings: the text Unknown255 in the hotkey payload, and an object with
// the code as a number in the raw events.
TEST_F(Callback, AKeyWithoutANameIsItsCode) {
  feed(pi::KeyPressed{KeyName::unknown(255)});
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].key, "Unknown255");
  EXPECT_EQ(emitted.at(0).second, json::parse(R"({"Unknown":255})"));
  feed(pi::KeyReleased{KeyName::unknown(255)});
  EXPECT_EQ(emitted.at(1).second, json::parse(R"({"Unknown":255})"));
}

TEST_F(Callback, MouseEventsAreMirroredOnly) {
  feed(pi::ButtonPressed{{pi::ButtonKind::Left, 0}});
  feed(pi::ButtonReleased{{pi::ButtonKind::Left, 0}});
  feed(pi::ButtonPressed{{pi::ButtonKind::Unknown, 8}});
  feed(pi::PointerMoved{12.5, 40});
  feed(pi::WheelMoved{0, -1});
  EXPECT_TRUE(presses.empty());
  // Five inputs give five events in the same order. Press and release of a button share one event
  // name, so the first two entries are equal. JSON numbers compare by value, so 40 and 40.0 match.
  const std::vector<std::pair<std::string, json>> expected{
      {"input-button-release", "Left"},
      {"input-button-release", "Left"},
      {"input-button-release", json::parse(R"({"Unknown":8})")},
      {"input-mouse-move", json::parse(R"({"x":12.5,"y":40.0})")},
      {"input-wheel", json::parse(R"({"delta_x":0,"delta_y":-1})")},
  };
  EXPECT_EQ(emitted, expected);
}

TEST_F(Callback, ObserversSeeKeyEventsUntilTheirObservationEnds) {
  std::vector<in::KeyEvent> seen;
  {
    // The observation lasts as long as this object, so it needs a name; the inner block ends it
    // before F2 is fed.
    auto observation = in::observe_keys([&seen](const in::KeyEvent& e) { seen.push_back(e); });
    feed(pi::KeyPressed{Key::ShiftLeft});
    feed(pi::KeyPressed{Key::ShiftLeft});
    EXPECT_EQ(in::held_keys(), (std::vector<std::string>{"ShiftLeft"}));
    feed(pi::KeyReleased{Key::ShiftLeft});
  }
  feed(pi::KeyPressed{Key::F2});
  feed(pi::KeyReleased{Key::F2});
  // ShiftLeft gives three events: press, repetition and release. F2 adds none.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].pressed);
  EXPECT_FALSE(seen[0].is_repeating);
  EXPECT_TRUE(seen[1].is_repeating);
  EXPECT_EQ(seen[1].held, (std::vector<std::string>{"ShiftLeft"}));
  EXPECT_FALSE(seen[2].pressed);
  // The held keys in an event are those after it took effect: the release no longer lists
  // ShiftLeft.
  EXPECT_TRUE(seen[2].held.empty());
}

// A hook that delivers its events and then ends as told.
class ScriptedHook : public pi::GlobalHook {
 public:
  ScriptedHook(std::vector<pi::InputEvent> events, std::optional<std::string> error)
      : events_(std::move(events)), error_(std::move(error)) {}
  // The parameter's type is the callback type inherited from GlobalHook, which hides the fixture
  // of the same name. Events go out on the caller's thread, and the error, if there is one, comes
  // after the last of them.
  vortiq::expected<void, pi::Error> run(const Callback& callback) override {
    for (const auto& e : events_) callback(e);
    if (error_) return vortiq::unexpected(pi::Error{*error_});
    return {};
  }
  // Nothing to interrupt: run returns by itself once its events are delivered.
  void stop() override {}

 private:
  std::vector<pi::InputEvent> events_;
  std::optional<std::string> error_;
};

// A run that ends in an error is said and followed by another open; a run that ends without one,
// or an open that fails, ends the loop. In the second case the failed reopening adds no line of
// its own.
TEST_F(Callback, AHookThatStopsSaysSoAndStartsAgain) {
  struct Opened {
    std::vector<pi::InputEvent> events;
    std::optional<std::string> error;  // how its run ends; nullopt: it stops without one
  };
  const struct {
    const char* name;
    std::vector<std::optional<Opened>> hooks;  // nullopt: that open fails ("no display")
    std::vector<std::string> said;
    std::vector<std::string> pressed;
  } cases[] = {
      {"a hook that fails is opened again",
       {Opened{{pi::KeyPressed{Key::F1}, pi::KeyReleased{Key::F1}}, "the recording ended"},
        Opened{{pi::KeyPressed{Key::F2}, pi::KeyReleased{Key::F2}}, std::nullopt}},
       {"Erro ao capturar eventos: the recording ended"},
       {"F1", "F2"}},
      {"a display that went away is said once",
       {Opened{{}, "the connection to the display was lost"}, std::nullopt},
       {"Erro ao capturar eventos: the connection to the display was lost"},
       {}},
      {"no display at start", {std::nullopt}, {"Erro ao capturar eventos: no display"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the presses of the case before must go first.
    presses.clear();
    std::size_t opened = 0;
    std::vector<std::string> said;
    in::HookRunOptions options;
    // Keeps the wait before a reopening short, so the first two cases do not slow the test.
    options.pause_before_restart = std::chrono::milliseconds(1);
    options.links = links;
    options.say = [&said](const std::string& line) { said.push_back(line); };
    options.open = [&]() -> vortiq::expected<std::unique_ptr<pi::GlobalHook>, pi::Error> {
      // An open beyond the script gets an error instead of reading past the end of the list.
      if (opened >= c.hooks.size()) return vortiq::unexpected(pi::Error{"opened too often"});
      const auto& next = c.hooks[opened++];
      if (!next) return vortiq::unexpected(pi::Error{"no display"});
      return std::unique_ptr<pi::GlobalHook>(new ScriptedHook(next->events, next->error));
    };
    // Runs on this thread and returns once the loop is over, so the locals captured by reference
    // are still alive.
    in::input_hook_run(options);
    // In the first case this means two opens: the error led to a second one, and the clean end to
    // no third.
    EXPECT_EQ(opened, c.hooks.size());
    EXPECT_EQ(said, c.said);
    std::vector<std::string> pressed;
    for (const auto& p : presses) pressed.push_back(p.key);
    EXPECT_EQ(pressed, c.pressed);
  }
}

}  // namespace
