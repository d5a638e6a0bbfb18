// The program on the fake platform as far as triggers go: events reach the real trigger list, whose
// actions run through the real executor to command steps that only record what they were given.
#pragma once

#include "rt/test_support.hpp"
#include "vortiq/actions/action/action.hpp"
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortiq::actions::executor::testing {

// Command steps record their text with the execution's event and item objects.
class RecordedCommands : public StepExecutors {
 public:
  struct Run {
    std::string text;
    nlohmann::json payload;
    nlohmann::json item;
  };
  vortiq::rt::Task<void> command(const vortiq::records::action::CommandAction& step, const RunContext& run,
                                 ControlChannel) override {
    std::lock_guard lock(mutex_);
    runs_.push_back({step.command, *run.payload, *run.item});
    co_return;
  }
  // Waits until `n` runs were recorded since the last take, then takes every one recorded.
  std::vector<Run> take(std::size_t n) {
    vortiq::rt::testing::wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return runs_.size() >= n;
        },
        "command runs");
    std::lock_guard lock(mutex_);
    return std::exchange(runs_, {});
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<Run> runs_;
};

// One program per process: the handles and the executor are set once, so a suite starts it in its
// SetUpTestSuite and its cases share it.
class TriggerProgram : public ::testing::Test {
 protected:
  // The platform, the app on `context` with its "main" window, and the executor, action store and trigger
  // list set as the program sets them.
  static void start_program(vortiq::platform::framework::Context context) {
    platform = new vortiq::platform::framework::fake::FakePlatform;
    app = new vortiq::platform::framework::App(std::move(context), *platform, {});
    main = platform->open_window("main");
    vortiq::app::attach_handles(*app);
    steps = std::make_shared<RecordedCommands>();
    executor_init(steps);
    vortiq::actions::actions::actions_init(store);
    vortiq::triggers::triggers_init(list);
  }

  // A stored action of one command step running `text`.
  static vortiq::json::Uuid add_action(std::string text,
                                       vortiq::records::action::ExecutionConfig execution = {}) {
    auto action = vortiq::actions::action::action_new(vortiq::records::action::Instruction{
        vortiq::records::action::CommandAction{std::move(text)}, std::move(execution)});
    const vortiq::json::Uuid id = action.id;
    vortiq::records::action::actions_upsert(store, std::move(action));
    return id;
  }
  // A stored trigger of the given filter (its JSON form) running `target`.
  static void add_trigger(std::string_view filter, std::vector<vortiq::json::Uuid> target) {
    auto trigger = vortiq::triggers::trigger_new(nlohmann::json::parse(filter));
    trigger.target = std::move(target);
    vortiq::triggers::triggers_upsert(list, std::move(trigger));
  }

  static inline vortiq::platform::framework::fake::FakePlatform* platform;
  static inline vortiq::platform::framework::App* app;
  static inline std::shared_ptr<vortiq::platform::framework::fake::FakeWindow> main;
  static inline std::shared_ptr<RecordedCommands> steps;
  static inline vortiq::records::action::Actions store = vortiq::records::action::actions_store_new();
  static inline vortiq::triggers::Events list = vortiq::triggers::trigger_collection_new();
};

}  // namespace vortiq::actions::executor::testing
