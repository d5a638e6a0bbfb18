// The program's own key steps against the user's keys on a real display: the program presses through its
// key simulator, the user through xdotool (the same XTest device), and the hook must tell them apart.
#include "vortiq/input/input.hpp"
#include "vortiq/platform/input/key_simulator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// After gtest: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using vortiq::input::HotkeyPress;
using vortiq::keys::keyname::Key;
namespace in = vortiq::input;
namespace pi = vortiq::platform::input;

enum class Who { Program, User };
struct Step {
  Who who;
  const char* what;  // "press", "release" or "wait" (for `wait`)
  Key key = Key::Unknown;
  std::chrono::milliseconds wait{0};
};
// A hotkey press as the triggers see it.
struct Press {
  std::string key;
  std::set<std::string> keys;
  friend bool operator==(const Press&, const Press&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Press& p) {
    out << p.key << " {";
    for (const auto& k : p.keys) out << " " << k;
    return out << " }";
  }
};
struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Press> presses;
};

const char* xdotool_name(Key key) {
  switch (key) {
    case Key::ShiftLeft:
      return "Shift_L";
    case Key::ControlLeft:
      return "Control_L";
    case Key::KeyA:
      return "a";
    case Key::KeyQ:
      return "q";
    case Key::F8:
      return "F8";
    case Key::F9:
      return "F9";
    default:
      return "Escape";
  }
}

// The hook and the simulator share one note of the keys sent, as the program's do. Notes wait a second
// and a half here, so that a case can outwait one the server never reports, yet a loaded machine's late
// report still finds its note.
class OwnKeys : public ::testing::Test {
 protected:
  OwnKeys() : sent_(std::make_shared<pi::SentKeys>(std::chrono::milliseconds(1500))) {}

  void SetUp() override {
    auto simulator = pi::KeySimulator::open();
    ASSERT_TRUE(simulator) << simulator.error().text;
    simulator_.emplace(std::move(*simulator));
    simulator_->note_sent_keys_in(sent_);
    auto hook = pi::GlobalHook::open({}, sent_);
    ASSERT_TRUE(hook) << hook.error().text;
    hook_ = std::move(*hook);
    links_.emit = [](std::string_view, const nlohmann::json&) {};
    links_.start_sequence = [this](HotkeyPress press) {
      std::lock_guard lock(mutex_);
      presses_.push_back({press.key, {press.keys.begin(), press.keys.end()}});
      arrived_.notify_all();
    };
    thread_ = std::thread([this] {
      auto ran = hook_->run([this](const pi::InputEvent& e) { in::input_hook_callback(e, links_); });
      EXPECT_TRUE(ran) << ran.error().text;
    });
    // Recording starts once the thread has enabled it: the user's sentinel shows that it has.
    wait_for_the_sentinel(std::chrono::seconds(10));
    // A held key repeats soon, so that a held step shows its repetitions. The keys only the user presses
    // do not repeat: on a loaded machine xdotool can hold one past so short a delay.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20);
    for (const char* users_only : {"F8", "F9", "q", "Escape"}) {
      XKeyboardControl control{};
      control.key = XKeysymToKeycode(display, XStringToKeysym(users_only));
      control.auto_repeat_mode = AutoRepeatModeOff;
      XChangeKeyboardControl(display, KBKey | KBAutoRepeatMode, &control);
    }
    XCloseDisplay(display);
  }
  void TearDown() override {
    if (!hook_) return;
    hook_->stop();
    thread_.join();
  }

  static void user(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }
  // A wait, or a key of the program's.
  void play(const Step& step) {
    if (std::string_view(step.what) == "wait") {
      std::this_thread::sleep_for(step.wait);
    } else {
      const bool press = std::string_view(step.what) == "press";
      ASSERT_TRUE(press ? simulator_->press(step.key) : simulator_->release(step.key));
    }
  }
  // The hotkey presses until the user's sentinel key (left out), after the user typed it.
  std::vector<Press> wait_for_the_sentinel(std::chrono::milliseconds within = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      user("key Escape");
      std::unique_lock lock(mutex_);
      const auto has_sentinel = [this] {
        for (const auto& p : presses_)
          if (p.key == "Escape") return true;
        return false;
      };
      if (arrived_.wait_for(lock, std::chrono::milliseconds(500), has_sentinel)) {
        std::vector<Press> before;
        for (const auto& p : presses_) {
          if (p.key == "Escape") break;
          before.push_back(p);
        }
        presses_.clear();
        return before;
      }
    }
    ADD_FAILURE() << "the user's sentinel key never came through";
    return {};
  }
  // The user's steps in a row go out in one xdotool run: one run per step could leave a key down past
  // the short repeat delay on a loaded machine, and the server would repeat it.
  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    std::string users_keys;
    for (const Step& step : c.steps) {
      const bool users_key = step.who == Who::User && std::string_view(step.what) != "wait";
      if (users_key) {
        users_keys += std::string(std::string_view(step.what) == "press" ? " keydown " : " keyup ") +
                      xdotool_name(step.key);
        continue;
      }
      if (!users_keys.empty()) user(std::exchange(users_keys, {}));
      play(step);
    }
    if (!users_keys.empty()) user(users_keys);
    EXPECT_EQ(wait_for_the_sentinel(), c.presses);
    // The sentinel's release follows its press a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!in::held_keys().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(in::held_keys().empty()) << "a key is still held";
  }

  std::shared_ptr<pi::SentKeys> sent_;
  std::optional<pi::KeySimulator> simulator_;
  std::unique_ptr<pi::GlobalHook> hook_;
  in::HookLinks links_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Press> presses_;
};

constexpr auto kHold = std::chrono::milliseconds(300);  // past the first repetitions
constexpr auto kOutwait = std::chrono::milliseconds(1700);

TEST_F(OwnKeys, TheProgramsKeysFireNoHotkeyAndTheUsersFireOnce) {
  const Case cases[] = {
      {"the program presses a hotkey",
       {{Who::Program, "press", Key::F9}, {Who::Program, "release", Key::F9}},
       {}},
      {"the user presses it",
       {{Who::User, "press", Key::F9}, {Who::User, "release", Key::F9}},
       {{"F9", {"F9"}}}},
      {"the program holds a key until the server repeats it",
       {{Who::Program, "press", Key::KeyA},
        {Who::Program, "wait", Key::Unknown, kHold},
        {Who::Program, "release", Key::KeyA}},
       {}},
      {"the program presses the user's hotkey again and again",
       {{Who::Program, "press", Key::F9},
        {Who::Program, "release", Key::F9},
        {Who::User, "press", Key::F9},
        {Who::User, "release", Key::F9},
        {Who::Program, "press", Key::F9},
        {Who::Program, "release", Key::F9}},
       {{"F9", {"F9"}}}},
      // The server drops the program's press of a modifier the same device holds already: its note is
      // never used and must not take the user's next press of it for the program's.
      {"a note the server never reports runs out",
       {{Who::User, "press", Key::ShiftLeft},
        {Who::Program, "press", Key::ShiftLeft},
        {Who::User, "release", Key::ShiftLeft},
        {Who::User, "wait", Key::Unknown, kOutwait},
        {Who::User, "press", Key::ShiftLeft},
        {Who::User, "press", Key::F8},
        {Who::User, "release", Key::F8},
        {Who::User, "release", Key::ShiftLeft}},
       {{"ShiftLeft", {"ShiftLeft"}}, {"ShiftLeft", {"ShiftLeft"}}, {"F8", {"ShiftLeft", "F8"}}}},
  };
  for (const Case& c : cases) check(c);
}

// What the stop-all hotkey and the hotkey triggers compare is the keys the user holds.
TEST_F(OwnKeys, KeysTheProgramHoldsAreNotTheUsers) {
  const Case cases[] = {
      {"the program holds Shift while the user presses F9",
       {{Who::Program, "press", Key::ShiftLeft},
        {Who::User, "press", Key::F9},
        {Who::User, "release", Key::F9},
        {Who::Program, "release", Key::ShiftLeft}},
       {{"F9", {"F9"}}}},
      {"the program presses a key within the user's combination",
       {{Who::User, "press", Key::ControlLeft},
        {Who::Program, "press", Key::F8},
        {Who::Program, "release", Key::F8},
        {Who::User, "press", Key::KeyQ},
        {Who::User, "release", Key::KeyQ},
        {Who::User, "release", Key::ControlLeft}},
       {{"ControlLeft", {"ControlLeft"}}, {"KeyQ", {"ControlLeft", "KeyQ"}}}},
      {"the program holds a key through the user's whole combination",
       {{Who::Program, "press", Key::KeyA},
        {Who::User, "press", Key::ControlLeft},
        {Who::User, "press", Key::KeyQ},
        {Who::User, "release", Key::KeyQ},
        {Who::User, "release", Key::ControlLeft},
        {Who::Program, "release", Key::KeyA}},
       {{"ControlLeft", {"ControlLeft"}}, {"KeyQ", {"ControlLeft", "KeyQ"}}}},
  };
  for (const Case& c : cases) check(c);
}

}  // namespace
