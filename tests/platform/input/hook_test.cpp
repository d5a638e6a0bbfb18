#include "vortiq/platform/input/hook.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

// After gtest: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace vortiq::platform::input {
namespace {

using keys::keyname::Key;

std::string describe(const InputEvent& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, KeyPressed>) return "press " + keys::keyname::display_name(v.key);
        if constexpr (std::is_same_v<T, KeyReleased>) return "release " + keys::keyname::display_name(v.key);
        if constexpr (std::is_same_v<T, ButtonPressed>)
          return "button down " + std::to_string(static_cast<int>(v.button.kind)) + "/" +
                 std::to_string(v.button.code);
        if constexpr (std::is_same_v<T, ButtonReleased>)
          return "button up " + std::to_string(static_cast<int>(v.button.kind)) + "/" +
                 std::to_string(v.button.code);
        if constexpr (std::is_same_v<T, PointerMoved>)
          return "move " + std::to_string(static_cast<int>(v.x)) + "," +
                 std::to_string(static_cast<int>(v.y));
        if constexpr (std::is_same_v<T, WheelMoved>)
          return "wheel " + std::to_string(v.delta_x) + "," + std::to_string(v.delta_y);
      },
      e);
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
}

// A client that stays connected, as a desktop's own do: the server resets itself (and refuses
// connections meanwhile) whenever its last client leaves, as one hook after the other would make it.
class DesktopClient {
 public:
  DesktopClient() : display_(XOpenDisplay(nullptr)) {
    if (!display_) throw std::runtime_error("no display");
  }
  ~DesktopClient() { XCloseDisplay(display_); }
  Display* display() { return display_; }
  DesktopClient(const DesktopClient&) = delete;
  DesktopClient& operator=(const DesktopClient&) = delete;

 private:
  Display* display_;
};

// One hook running on its own thread, its events queued for the test.
class HookThread {
 public:
  HookThread() {
    auto opened = GlobalHook::open();
    if (!opened) throw std::runtime_error(opened.error().text);
    hook_ = std::move(*opened);
  }
  ~HookThread() {
    if (!thread_.joinable()) return;
    hook_->stop();
    thread_.join();
  }
  void run() {
    thread_ = std::thread([this] {
      auto ran = hook_->run([this](const InputEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(describe(e));
        arrived_.notify_all();
      });
      EXPECT_TRUE(ran) << ran.error().text;
    });
  }

  std::optional<std::string> next(std::chrono::milliseconds within = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, within, [this] { return !events_.empty(); })) return std::nullopt;
    auto e = events_.front();
    events_.pop_front();
    return e;
  }
  // True once a sentinel key typed by the user comes through, everything before it dropped. The hook
  // records from the moment its thread has enabled recording, so the key is typed again until then: each
  // try waits a while for it, however many other keys a typing user sends meanwhile.
  bool hears_the_user(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + within;
    while (clock::now() < deadline) {
      xdotool("key Escape");
      const auto try_ends = std::min(deadline, clock::now() + std::chrono::seconds(1));
      while (clock::now() < try_ends) {
        auto e = next(std::chrono::duration_cast<std::chrono::milliseconds>(try_ends - clock::now()));
        if (e && *e == "release Escape") return true;
      }
    }
    return false;
  }

 private:
  std::unique_ptr<GlobalHook> hook_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> events_;
};

// The hook running from the start of each test; xdotool plays the user.
class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_.run();
    ASSERT_TRUE(hook_.hears_the_user()) << "the hook never started";
  }

  std::optional<std::string> next() { return hook_.next(); }
  // The next events, skipping pointer moves.
  std::vector<std::string> next_n(std::size_t n, bool skip_moves = true) {
    std::vector<std::string> out;
    while (out.size() < n) {
      auto e = next();
      if (!e) break;
      if (skip_moves && e->rfind("move ", 0) == 0) continue;
      out.push_back(*e);
    }
    return out;
  }

  HookThread hook_;
};

TEST_F(HookTest, KeysArriveInOrderWithTheirNames) {
  xdotool("keydown ctrl keydown a keyup a keyup ctrl key F1 key Tab");
  EXPECT_EQ(next_n(8), (std::vector<std::string>{"press ControlLeft", "press KeyA", "release KeyA",
                                                 "release ControlLeft", "press F1", "release F1", "press Tab",
                                                 "release Tab"}));
}

TEST_F(HookTest, AHeldKeyRepeatsAsPressesUntilItsRelease) {
  {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XkbSetAutoRepeatRate(display, XkbUseCoreKbd, 100, 20);
    XCloseDisplay(display);
  }
  xdotool("keydown b");
  EXPECT_EQ(next_n(3), (std::vector<std::string>(3, "press KeyB"))) << "the first press and two repetitions";
  xdotool("keyup b");
  std::optional<std::string> e;
  while ((e = next()) && *e == "press KeyB") {
  }
  EXPECT_EQ(e, "release KeyB");
}

TEST_F(HookTest, ButtonsWheelAndPointer) {
  xdotool("mousemove 10 20");
  xdotool("mousemove 100 200");
  std::optional<std::string> e;
  while ((e = next()) && *e != "move 100,200") {
  }
  ASSERT_EQ(e, "move 100,200");
  xdotool("click 1 click 3 click 2 click 4 click 5 click 6 click 7 click 9");
  EXPECT_EQ(next_n(12),
            (std::vector<std::string>{"button down 0/0", "button up 0/0", "button down 1/0", "button up 1/0",
                                      "button down 2/0", "button up 2/0", "wheel 0,1", "wheel 0,-1",
                                      "wheel -1,0", "wheel 1,0", "button down 3/9", "button up 3/9"}));
}

// A mapping change reaches every client, the hook's own connections too, whether they are starting or
// recording: a desktop's mouse settings set the button mapping, and xdotool changes the keymap while the
// hook's connections are opening when it types a character the layout lacks.
TEST(HookMappings, KeysStillArriveAfterAMappingChange) {
  DesktopClient desktop;
  const auto map_the_buttons_again = [&desktop] {
    unsigned char map[32];
    const int count = XGetPointerMapping(desktop.display(), map, sizeof map);
    ASSERT_EQ(XSetPointerMapping(desktop.display(), map, count), MappingSuccess);
    XSync(desktop.display(), False);
  };
  struct Case {
    const char* when;
    bool before_the_hook_runs;
  };
  for (const Case& c : {Case{"as the hook starts", true}, Case{"while it runs", false}}) {
    SCOPED_TRACE(c.when);
    HookThread hook;
    if (c.before_the_hook_runs) map_the_buttons_again();
    hook.run();
    if (!hook.hears_the_user(std::chrono::seconds(3))) {
      ADD_FAILURE() << "the hook never heard the user";
      continue;
    }
    if (!c.before_the_hook_runs) {
      map_the_buttons_again();
      EXPECT_TRUE(hook.hears_the_user(std::chrono::seconds(3)));
    }
  }
}

TEST(HookMappings, EveryStartWhileTheUserTypesHearsTheKeys) {
  DesktopClient desktop;
  std::atomic<bool> typing = true;
  std::thread user([&] {
    while (typing) std::system("xdotool type --delay 1 'aé ç€ ñ'");
  });
  int deaf = 0;
  for (int start = 0; start < 12; ++start) {
    HookThread hook;
    hook.run();
    if (!hook.hears_the_user()) ++deaf;
  }
  typing = false;
  user.join();
  EXPECT_EQ(deaf, 0) << "of 12 starts";
}

TEST(Hook, NoDisplayIsAnError) {
  auto hook = GlobalHook::open(":4321");
  ASSERT_FALSE(hook);
  EXPECT_NE(hook.error().text.find("cannot open display"), std::string::npos) << hook.error().text;
}

}  // namespace
}  // namespace vortiq::platform::input
