#include "vortiq/actions/executor/executor.hpp"

#include "vortiq/actions/executor/runner.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/instruction.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace vortiq::actions::executor {

namespace window_events = hub::window_events;

namespace action = records::action;

// Keeps an execution in the running list from its registration to its end, however it ends. Its id is
// taken and given back under the same hold of the registry's lock as the registration itself; when no id
// is free the execution is not registered at all.
class RegisteredExecution {
 public:
  RegisteredExecution(Executor& executor, const ControlChannel& channel)
      : executor_(executor), channel_(channel) {
    std::lock_guard lock(executor_.running_mutex_);
    const auto id = executor_.ids_.take();
    if (!id) return;
    id_ = *id;
    previous_ = executor_.last_running_;
    (previous_ ? previous_->next_ : executor_.first_running_) = this;
    executor_.last_running_ = this;
    if (++executor_.running_count_ == 1) executor_.executing_changed_locked();
  }
  RegisteredExecution(const RegisteredExecution&) = delete;
  RegisteredExecution& operator=(const RegisteredExecution&) = delete;
  ~RegisteredExecution() {
    if (id_ == 0) return;
    std::lock_guard lock(executor_.running_mutex_);
    (previous_ ? previous_->next_ : executor_.first_running_) = next_;
    (next_ ? next_->previous_ : executor_.last_running_) = previous_;
    executor_.ids_.give_back(id_);
    if (--executor_.running_count_ == 0) executor_.executing_changed_locked();
  }

  // False when no id was free.
  explicit operator bool() const { return id_ != 0; }
  std::uint64_t id() const { return id_; }
  const ControlChannel& channel() const { return channel_; }
  const RegisteredExecution* next() const { return next_; }

 private:
  Executor& executor_;
  std::uint64_t id_ = 0;           // ids start at 1
  const ControlChannel& channel_;  // the execution's, which outlives its registration
  RegisteredExecution* previous_ = nullptr;
  RegisteredExecution* next_ = nullptr;
};

std::shared_ptr<Executor> Executor::create(Options options) {
  return std::shared_ptr<Executor>(new Executor(std::move(options)));
}

Executor::Executor(Options options)
    : io_(options.io ? options.io : &rt::io()),
      lives_for_process_(options.lives_for_process),
      steps_(options.steps ? std::move(options.steps) : std::make_shared<StepExecutors>()),
      publish_(std::move(options.publish_executing)),
      ids_(options.max_execution_id) {}

void Executor::start(SharedInstruction instruction, RunContext run, std::uint64_t count) {
  // run_execution keeps the executor alive for as long as it runs. A burst of starts (the targets of a
  // live event's matches) wakes no thread per execution.
  rt::spawn_inline(*io_, run_execution(std::move(instruction), std::move(run), count));
}

void Executor::start(Instruction instruction, RunContext run, std::uint64_t count) {
  start(std::make_shared<const Instruction>(std::move(instruction)), std::move(run), count);
}

rt::Task<void> Executor::run_execution(SharedInstruction instruction, RunContext run, std::uint64_t count) {
  // Held for as long as the execution runs, unless it is never destroyed anyway.
  const auto self = lives_for_process_ ? nullptr : shared_from_this();
  ControlChannel channel;
  RegisteredExecution registered(*this, channel);
  if (!registered) co_return;
  // A root step run once has no frame of its own to catch its failure in (see run_node).
  try {
    co_await run_root(*this, *instruction, run, channel, count);
  } catch (...) {
    rt::report_task_failure(std::current_exception());
  }
}

rt::Task<void> Executor::run_execution(Instruction instruction, RunContext run, std::uint64_t count) {
  return run_execution(std::make_shared<const Instruction>(std::move(instruction)), std::move(run), count);
}

void Executor::cancel_all() {
  std::lock_guard lock(running_mutex_);
  for (const auto& [id, channel] : running_by_id_locked()) channel->send(2);
}

std::vector<std::pair<std::uint64_t, const ControlChannel*>> Executor::running_by_id_locked() const {
  std::vector<std::pair<std::uint64_t, const ControlChannel*>> running;
  running.reserve(running_count_);
  for (const auto* node = first_running_; node != nullptr; node = node->next())
    running.emplace_back(node->id(), &node->channel());
  std::sort(running.begin(), running.end());
  return running;
}

void Executor::emit_executing() {
  rt::post(*io_, [self = shared_from_this()] {
    std::lock_guard lock(self->running_mutex_);
    if (self->publish_) self->publish_(self->running_count_ != 0);
  });
}

void Executor::executing_changed_locked() {
  // Short executions toggle the flag twice each; during a burst one publication after the burst's work
  // carries all its changes, and the value it reads is the one at that later moment, so the last state is
  // always the one published last.
  if (publication_due_) return;
  publication_due_ = true;
  rt::defer(*io_, [self = shared_from_this()] {
    std::lock_guard lock(self->running_mutex_);
    self->publication_due_ = false;
    if (self->publish_) self->publish_(self->running_count_ != 0);
  });
}

bool Executor::executing() const {
  std::lock_guard lock(running_mutex_);
  return running_count_ != 0;
}

std::vector<std::uint64_t> Executor::running_ids() const {
  std::lock_guard lock(running_mutex_);
  std::vector<std::uint64_t> ids;
  for (const auto& [id, channel] : running_by_id_locked()) ids.push_back(id);
  return ids;
}

void register_executor_listeners(platform::framework::App& app, std::shared_ptr<Executor> executor) {
  namespace listeners = hub::listeners;
  listeners::listen_task(app, window_events::executor::kExecute, records::payload::parse_instruction_json,
                         [executor](Instruction instruction) -> rt::Task<void> {
                           co_await executor->run_execution(std::move(instruction),
                                                            steps::empty_run_context(), 1);
                         });
  listeners::listen_spawn(app, window_events::executor::kExecutingGet, [executor]() -> rt::Task<void> {
    executor->emit_executing();
    co_return;
  });
  listeners::listen_task_unit(app, window_events::executor::kCancelAllPost, records::payload::parse_json_unit,
                              [executor]() -> rt::Task<void> {
                                executor->cancel_all();
                                co_return;
                              });
}

namespace {

// The process-wide executor: made once, kept for the life of the process. Never destroyed: its executions
// take no hold on it, and one may still be ending on a runtime thread while the process exits.
std::shared_ptr<Executor>& executor_cell() {
  static std::shared_ptr<Executor>& cell = *new std::shared_ptr<Executor>;
  return cell;
}
std::mutex& executor_cell_mutex() {
  static std::mutex m;
  return m;
}
// The same executor for executor(), which every live event asks for: set once, after the cell, and
// never cleared, so reading it takes neither the lock nor a count.
std::atomic<Executor*> executor_made{nullptr};

}  // namespace

void executor_init(std::shared_ptr<StepExecutors> steps) {
  std::shared_ptr<Executor> executor;
  {
    std::lock_guard lock(executor_cell_mutex());
    auto& cell = executor_cell();
    if (!cell) {
      Executor::Options options;
      options.steps = std::move(steps);
      options.lives_for_process = true;  // kept in the cell until the process ends
      options.publish_executing = [](bool executing) {
        // A failed emit is dropped: the flag goes out again at its next change or request.
        hub::handles::publish(window_events::executor::kExecutingPublished, executing);
      };
      cell = Executor::create(std::move(options));
      executor_made.store(cell.get(), std::memory_order_release);
    }
    executor = cell;
  }
  register_executor_listeners(hub::handles::app_handle(), std::move(executor));
}

std::shared_ptr<Executor> executor_shared() {
  std::lock_guard lock(executor_cell_mutex());
  auto cell = executor_cell();
  if (!cell) hub::handles::fatal("the executor is used before executor_init");
  return cell;
}

Executor& executor() {
  auto* made = executor_made.load(std::memory_order_acquire);
  if (!made) hub::handles::fatal("the executor is used before executor_init");
  return *made;
}

}  // namespace vortiq::actions::executor
