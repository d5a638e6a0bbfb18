// The executor core: every top-level execution of an instruction tree, the registry of running executions
// with their control channels, the executing flag the front end shows, and cancel all.
#pragma once

#include "vortiq/actions/executor/control/control.hpp"
#include "vortiq/actions/executor/executionsync/executionsync.hpp"
#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/records/action/instruction.hpp"
#include "vortiq/rt/id_pool.hpp"
#include "vortiq/rt/small_mutex.hpp"
#include "vortiq/rt/task.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::actions::executor {

using control::ControlChannel;
using records::action::Instruction;
// An instruction tree as executions share it: the stored action's own (which an edit replaces, never changes)
// or one made for a single run.
using SharedInstruction = std::shared_ptr<const Instruction>;
using steps::RunContext;
using steps::StepExecutors;

class RegisteredExecution;

// The ExecutionRegistry and what its executions run with. Shared: every execution holds it while it runs,
// unless it lives for the process.
class Executor : public std::enable_shared_from_this<Executor> {
 public:
  struct Options {
    boost::asio::io_context* io = nullptr;  // the global runtime's when null
    std::shared_ptr<StepExecutors> steps;   // the base table when null
    // Publishes the executing flag; called under the registry's lock, so it must not block.
    std::function<void(bool executing)> publish_executing;
    std::uint64_t max_execution_id = std::numeric_limits<std::uint64_t>::max() - 1;
    // The executor is never destroyed (the process-wide one): its executions need no hold on it.
    bool lives_for_process = false;
  };

  static std::shared_ptr<Executor> create(Options options);

  // Starts an execution as a task of its own; the caller does not wait for it. Started from a worker, it
  // runs at once up to its first wait, so executions started one after another begin in that order.
  void start(SharedInstruction instruction, RunContext run, std::uint64_t count);
  void start(Instruction instruction, RunContext run, std::uint64_t count);
  // The body of one execution: takes an id and a control channel, runs the tree to its end (a root
  // without combo repeats per count), then gives both up. Ends without running when no id is free. The
  // tree is only read, and kept alive until the execution ends.
  rt::Task<void> run_execution(SharedInstruction instruction, RunContext run, std::uint64_t count);
  rt::Task<void> run_execution(Instruction instruction, RunContext run, std::uint64_t count);

  // Sends cancel all (2) on the channel of every registered execution.
  void cancel_all();
  // Publishes the executing flag as it is when the posted task runs.
  void emit_executing();

  bool executing() const;
  std::vector<std::uint64_t> running_ids() const;

  boost::asio::io_context& io() { return *io_; }
  StepExecutors& steps() { return *steps_; }
  executionsync::SemaphoreRegistry& semaphores() { return semaphores_; }

 private:
  explicit Executor(Options options);
  friend class RegisteredExecution;
  // The registered executions' ids with their channels, by id; running_mutex_ held.
  std::vector<std::pair<std::uint64_t, const ControlChannel*>> running_by_id_locked() const;

  boost::asio::io_context* io_;
  bool lives_for_process_;
  std::shared_ptr<StepExecutors> steps_;
  std::function<void(bool)> publish_;
  executionsync::SemaphoreRegistry semaphores_;
  // A change of the flag (first registered, last unregistered): publishes the flag once the starter's
  // current work is done, unless a publication is already due, which then carries the change. Called with
  // running_mutex_ held.
  void executing_changed_locked();

  // Taken twice by every execution, at its registration and at its end: a short lock of one word.
  mutable rt::SmallMutex running_mutex_;
  // The registered executions, linked through their registrations (which live in the executions' frames),
  // so that registering one allocates nothing.
  RegisteredExecution* first_running_ = nullptr;
  RegisteredExecution* last_running_ = nullptr;
  std::size_t running_count_ = 0;
  rt::IdSet ids_;                 // the registered executions' ids; under running_mutex_
  bool publication_due_ = false;  // under running_mutex_
};

// Registers the executor's front-end listeners on `app`: "executor::execute" (one instruction: runs it with
// empty objects and count 1), "s::executor::executing::get" (publishes the flag) and
// "executor::cancel-all::post" (null only). Payloads that do not read are dropped.
void register_executor_listeners(platform::framework::App& app, std::shared_ptr<Executor> executor);

// Start-up: creates the process-wide executor on the global runtime, publishing the flag through
// APP_HANDLE, and registers its listeners there. A later call keeps the executor and only registers the
// listeners on the current application.
// Creates the process-wide executor running its steps through `steps` (the base table when null) and
// registers its listeners.
void executor_init(std::shared_ptr<StepExecutors> steps = nullptr);

// The process-wide executor; reading it before executor_init stops the program.
Executor& executor();
std::shared_ptr<Executor> executor_shared();

}  // namespace vortiq::actions::executor
