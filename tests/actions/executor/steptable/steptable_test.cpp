// The step table's key steps: without a display they tell the user, once, that they press nothing; with
// one they note every key they send for the input hook.
#include "vortiq/actions/executor/steptable/steptable.hpp"
#include "vortiq/platform/input/keymap.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <mutex>
#include <vector>

// After gtest: Xlib's macros (None, Bool, ...) clash with it.
#include <X11/Xlib.h>

namespace vortiq::actions::executor::steptable {
namespace {

using namespace std::chrono_literals;

TEST(StepTable, KeyStepsNoteTheKeysTheySend) {
  StepTableOptions options;
  options.sent_keys = std::make_shared<platform::input::SentKeys>();
  StepTable table(options);
  const records::action::KeyboardAction step{{keys::keyname::Key::F9}, 0};
  const auto run = steps::empty_run_context();
  auto done = boost::asio::co_spawn(rt::io(), table.keyboard(step, run, {}), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const auto keycode = platform::input::keycode_of(display, keys::keyname::Key::F9);
  XCloseDisplay(display);
  ASSERT_TRUE(keycode);
  EXPECT_TRUE(options.sent_keys->take(*keycode, true));
  EXPECT_TRUE(options.sent_keys->take(*keycode, false));
}

TEST(StepTable, WithoutADisplayKeyStepsWarnTheUserOnce) {
  ::unsetenv("DISPLAY");
  std::mutex mutex;
  std::vector<std::string> warnings;
  StepTableOptions options;
  options.warn_user = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    warnings.push_back(text);
  };
  StepTable table(std::move(options));
  const records::action::KeyboardAction step{{keys::keyname::Key::KeyA}, 0};
  const auto run = steps::empty_run_context();  // named: the step holds it by reference
  for (int i = 0; i < 3; ++i) {
    auto done = boost::asio::co_spawn(rt::io(), table.keyboard(step, run, {}), boost::asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  }
  std::lock_guard lock(mutex);
  EXPECT_EQ(warnings, std::vector<std::string>{std::string(kNoKeysText)});
}

}  // namespace
}  // namespace vortiq::actions::executor::steptable
