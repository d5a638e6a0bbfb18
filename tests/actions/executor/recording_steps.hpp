// A step table for executor tests: command steps record their text and end; web hook steps are holds that
// record their URL and run until the test releases that URL or the step is stopped; delays are real;
// sound steps record "sound" and fail.
#pragma once

#include "rt/test_support.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/rt/select.hpp"

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vortiq::actions::executor::test_support {

namespace action = records::action;
namespace rt = vortiq::rt;

class RecordingSteps : public StepExecutors {
 public:
  rt::Task<void> command(const action::CommandAction& step, const RunContext&, ControlChannel) override {
    record(step.command);
    co_return;
  }
  rt::Task<void> webhook(const action::WebhookAction& step, const RunContext&,
                         ControlChannel control) override {
    auto released = control::StopWatch::stop(gate(step.url));
    record(step.url);  // after taking the gate: a release seen after this entry reaches this hold
    auto stop = control::StopWatch::stop(control);
    auto won = co_await rt::select(stop.fired(), released.fired());
    record(step.url + (won.index() == 0 ? ":stopped" : ":done"));
  }
  rt::Task<void> sound(const action::SoundAction&, const RunContext&, ControlChannel) override {
    record("sound");
    throw std::runtime_error("the sound step failed");
    co_return;
  }
  rt::Task<void> delay(double seconds, const RunContext&, ControlChannel control) override {
    record("delay");
    co_await steps::delay_step(seconds, control);
    record(control.stopped() ? "delay:stopped" : "delay:end");
  }

  // Ends the holds of that URL that have been recorded; later ones wait for the next release.
  void release(const std::string& url) {
    ControlChannel released;
    {
      std::lock_guard lock(mutex_);
      released = std::exchange(gates_[url], ControlChannel());
    }
    released.send(1);
  }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t count(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), entry));
  }
  void wait_for(const std::string& entry, std::size_t times = 1) const {
    rt::testing::wait_until([&] { return count(entry) >= times; }, entry.c_str());
  }

 private:
  void record(std::string entry) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(entry));
  }
  ControlChannel gate(const std::string& url) {
    std::lock_guard lock(mutex_);
    return gates_[url];
  }

  mutable std::mutex mutex_;
  std::vector<std::string> log_;
  std::map<std::string, ControlChannel> gates_;
};

// Tree builders.
inline Instruction leaf(std::string text, action::ExecutionConfig e = {}) {
  return Instruction{action::CommandAction{std::move(text)}, std::move(e)};
}
inline Instruction hold(std::string url, action::ExecutionConfig e = {}) {
  return Instruction{action::WebhookAction{std::move(url)}, std::move(e)};
}
inline Instruction failing(action::ExecutionConfig e = {}) {
  return Instruction{action::SoundAction{}, std::move(e)};
}
inline Instruction delay(double seconds, action::ExecutionConfig e = {}) {
  return Instruction{action::Delay{seconds}, std::move(e)};
}
inline Instruction container(action::ExecutionMethod method, std::vector<Instruction> children,
                             action::ExecutionConfig e = {}) {
  return Instruction{action::Container{std::move(children), std::move(method)}, std::move(e)};
}
// An execution configuration, field by field: cfg().repeat(2).uncancel().
struct Config {
  action::ExecutionConfig e;
  Config& repeat(std::uint64_t n) {
    e.repeat_count = n;
    return *this;
  }
  Config& combo(std::optional<action::Combo> c) {
    e.combo = std::move(c);
    return *this;
  }
  Config& detach() {
    e.detach = true;
    return *this;
  }
  Config& uncancel() {
    e.uncancel = true;
    return *this;
  }
  Config& semaphore(action::SemaphoreStruct s) {
    e.semaphore = std::move(s);
    return *this;
  }
  operator action::ExecutionConfig() const { return e; }  // NOLINT(google-explicit-constructor)
};
inline Config cfg() {
  return {};
}
inline action::ExecutionConfig once() {
  return cfg().combo(action::MaxCombo{1});
}

// An executor on its own runtime with a recording step table and a record of the flag's publications.
class ExecutorFixture {
 public:
  ExecutorFixture() {
    Executor::Options options;
    options.io = &runtime.io();
    options.steps = steps;
    options.publish_executing = [this](bool flag) {
      std::lock_guard lock(flags_mutex_);
      flags_.push_back(flag);
    };
    executor = Executor::create(std::move(options));
  }
  ~ExecutorFixture() {
    rt::testing::wait_until([&] { return !executor->executing(); }, "executions to end");
  }

  // Runs an execution as a task; the future is ready when it has ended.
  std::future<void> run(Instruction instruction, std::uint64_t count = 1) {
    return boost::asio::co_spawn(
        runtime.io(), executor->run_execution(std::move(instruction), steps::empty_run_context(), count),
        boost::asio::use_future);
  }
  static void finish(std::future<void>& execution) {
    if (execution.wait_for(rt::testing::hang_limit) != std::future_status::ready)
      rt::testing::hung("execution");
    execution.get();
  }
  void run_to_end(Instruction instruction, std::uint64_t count = 1) {
    auto execution = run(std::move(instruction), count);
    finish(execution);
  }
  static bool ended(std::future<void>& execution) {
    return execution.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }

  std::vector<bool> flags() {
    std::lock_guard lock(flags_mutex_);
    return flags_;
  }

  std::shared_ptr<RecordingSteps> steps = std::make_shared<RecordingSteps>();
  std::shared_ptr<Executor> executor;

 private:
  std::mutex flags_mutex_;
  std::vector<bool> flags_;

 public:
  // Last, so it stops (dropping the tasks still queued) before anything they reach goes away.
  rt::Runtime runtime{{.worker_threads = 4}};
};

}  // namespace vortiq::actions::executor::test_support
