// The display going away under the key simulator and the hook: each stops, the process goes on (Xlib's
// default would end it with exit code 1 from whichever thread met the loss).
#include "own_display.hpp"
#include "vortiq/platform/input/hook.hpp"
#include "vortiq/platform/input/key_simulator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace vortiq::platform::input {
namespace {

using keys::keyname::Key;
using namespace std::chrono_literals;

TEST(DisplayLoss, StopsTheSimulatorAndTheHookAndNotTheProcess) {
  struct Case {
    const char* name;
    // Uses the display until it goes away and then once more; returns what that last use gave.
    std::function<std::string(const std::string& display, testing::OwnDisplay& server)> use;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"key simulator",
       [](const std::string& display, testing::OwnDisplay& server) {
         auto simulator = KeySimulator::open(display);
         if (!simulator) return simulator.error().text;
         const std::vector<KeyName> keys = {Key::ShiftLeft};
         if (!simulator->press_all(keys).empty()) return std::string("no press before the loss");
         server.take_away();
         std::this_thread::sleep_for(100ms);
         // Key steps run on several threads: the one that meets the loss is not the next one to send.
         std::thread([&] { (void)simulator->release_all(keys); }).join();
         auto next = std::async(std::launch::async, [&] { return simulator->press_all(keys); });
         if (next.wait_for(10s) != std::future_status::ready)
           return std::string("the next step waits for ever");
         auto lines = next.get();
         return lines.empty() ? std::string("sent") : lines.front();
       },
       "error key pressed ShiftLeft: Could not simulate event"},
      {"input hook",
       [](const std::string& display, testing::OwnDisplay& server) {
         auto hook = GlobalHook::open(display);
         if (!hook) return hook.error().text;
         auto ran = std::async(std::launch::async, [&] { return (*hook)->run([](const InputEvent&) {}); });
         std::this_thread::sleep_for(200ms);
         server.take_away();
         if (ran.wait_for(10s) != std::future_status::ready) {
           (*hook)->stop();
           return std::string("still running");
         }
         auto result = ran.get();
         return result ? std::string("ended without an error") : result.error().text;
       },
       "the connection to the display was lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::OwnDisplay server;
    ASSERT_FALSE(server.name().empty());
    EXPECT_EQ(c.use(server.name(), server), c.after);
  }
}

}  // namespace
}  // namespace vortiq::platform::input
