// The displays the tests run on: each case starts and ends X clients one after another (the program, the
// game window, xdotool), so the server must keep what it has between them. An X server that resets when
// its last client leaves refuses connections while it does, and a client started then cannot open it.
#include "own_display.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMark = "VORTIQ_TEST_MARK";

// Leaves a property on the root window and closes the only connection.
bool leave_mark(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  const Atom mark = XInternAtom(x, kMark, False);
  const unsigned char value[] = "kept";
  XChangeProperty(x, DefaultRootWindow(x), mark, XA_STRING, 8, PropModeReplace, value, 4);
  XCloseDisplay(x);
  return true;
}

// The property as the next client finds it, or nullopt when it cannot connect.
std::optional<std::string> read_mark(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  std::string text;
  const Atom mark = XInternAtom(x, kMark, True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (mark != None &&
      XGetWindowProperty(x, DefaultRootWindow(x), mark, 0, 16, False, XA_STRING, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  XCloseDisplay(x);
  return text;
}

TEST(TestDisplay, KeepsItsStateWhenItsLastClientLeaves) {
  struct Case {
    const char* name;
    std::function<void(const std::function<void(const std::string&)>&)> on_display;
  };
  const std::vector<Case> cases = {
      {"the executable's display", [](const auto& use) { use(std::getenv("DISPLAY")); }},
      {"a display of the test's own",
       [](const auto& use) {
         OwnDisplay own;
         ASSERT_FALSE(own.name().empty());
         use(own.name());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.on_display([](const std::string& display) {
      ASSERT_TRUE(leave_mark(display));
      std::this_thread::sleep_for(500ms);  // long enough for a reset to have run
      EXPECT_EQ(read_mark(display), std::optional<std::string>("kept"));
    });
  }
}

}  // namespace
}  // namespace vortiq::testing
