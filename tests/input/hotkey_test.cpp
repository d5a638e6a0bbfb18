// A key pressed on the desktop, under Xvfb, through the program's hook to the trigger's actions: the
// hook thread, the raw events to the windows (never to the live-site window), "input::key-sequence::post"
// and the hotkey trigger's execution.
#include "vortiq/input/input.hpp"

#include "rt/test_support.hpp"
#include "vortiq/actions/action/action.hpp"
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace ra = vortiq::records::action;
namespace ex = vortiq::actions::executor;
namespace fake = vortiq::platform::framework::fake;
namespace tr = vortiq::triggers;

// Records each command step with its run's payload, so the test can see what the trigger started.
class Commands : public ex::StepExecutors {
 public:
  vortiq::rt::Task<void> command(const ra::CommandAction& step, const ex::RunContext& run,
                                 ex::ControlChannel) override {
    std::lock_guard lock(mutex_);
    // The payload is copied into the record, so run.payload must point at a value here.
    runs_.emplace_back(step.command, *run.payload);
    co_return;
  }
  // Hands out a copy made under the lock, because the test polls while an action may still be
  // adding its run.
  std::vector<std::pair<std::string, json>> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> runs_;
};

TEST(Hotkey, AKeyCombinationOnTheDesktopRunsItsAction) {
  fake::FakePlatform platform;
  vortiq::platform::framework::App app(fake::test_context(), platform, {});
  auto main = platform.open_window("main");
  auto site = platform.open_window("service-browser");
  vortiq::app::attach_handles(app);
  auto steps = std::make_shared<Commands>();
  ex::executor_init(steps);
  auto actions = ra::actions_store_new();
  auto action = vortiq::actions::action::action_new(ra::Instruction{ra::CommandAction{"scene 2"}, {}});
  auto trigger = tr::trigger_new(json::parse(R"({"type":"hotkey","keys":["ControlLeft","F7"]})"));
  // The id is read before the action is moved into the store below.
  trigger.target = {action.id};
  ra::actions_upsert(actions, std::move(action));
  vortiq::actions::actions::actions_init(actions);
  auto list = tr::trigger_collection_new();
  tr::triggers_upsert(list, trigger);
  tr::triggers_init(list);
  // Each listen is waited for before any key goes out, so that no event is missed for want of a
  // listener.
  for (const char* name : {"input-key-press", "input::key-sequence::post", "event_triggered"})
    ASSERT_TRUE(main->page().listen(name).get().ok);
  (void)site->page().listen("input-key-press").get();  // refused or not, nothing may reach it

  vortiq::input::input_hook_start();
  // The hook records from the moment its thread has enabled it: wait until a sentinel key comes through.
  vortiq::rt::testing::wait_until(
      [&] {
        // A key sent before recording begins is lost, so each try types Escape anew and waits up
        // to 200 ms for it. Escape is no part of ControlLeft+F7, so a try cannot complete the
        // trigger's keys.
        EXPECT_EQ(std::system("xdotool key Escape"), 0);
        return main->page().next_event_named("input-key-press", std::chrono::milliseconds(200)).has_value();
      },
      "the hook to start");

  // Control stays down around the F7 tap, so the held keys are ControlLeft and F7 when F7 arrives.
  ASSERT_EQ(std::system("xdotool keydown ctrl key F7 keyup ctrl"), 0);
  vortiq::rt::testing::wait_until([&] { return !steps->runs().empty(); }, "the hotkey's action");
  EXPECT_EQ(steps->runs()[0], (std::pair<std::string, json>{"scene 2", json::object()}));

  auto sequence = main->page().next_event_named("input::key-sequence::post");
  ASSERT_TRUE(sequence);
  EXPECT_TRUE(sequence->payload.contains("is_repeating"));
  auto triggered = main->page().next_event_named("event_triggered");
  ASSERT_TRUE(triggered);
  EXPECT_EQ(triggered->payload["type"], "hotkey");
  // The event names the key that completed the pair, not ControlLeft, which went down first.
  EXPECT_EQ(triggered->payload["payload"]["key"], "F7");
  for (const auto& e : site->page().received()) ADD_FAILURE() << "the live-site window received " << e.event;
}

TEST(Hotkey, WithoutADisplayTheHookSaysSoAndTheProgramGoesOn) {
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":4321", 1);
  // Text still buffered goes to the real stdout now; flushed after the swap, it would be read as
  // part of the hook's line.
  std::fflush(stdout);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(pipe_fds[1], STDOUT_FILENO);
  vortiq::input::input_hook_start();
  // Read byte by byte up to the newline: this process keeps the write end open, so no end of file
  // would stop the loop.
  std::string line;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') line += c;
  // Stdout is put back before the check, so that a failure report does not go into the pipe.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(line.rfind("Erro ao capturar eventos: ", 0), 0u) << line;
}

}  // namespace
