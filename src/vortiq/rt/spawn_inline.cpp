// spawn_inline: a task started on the calling worker without co_spawn's entry. co_spawn dispatches to
// the executor before the task and, when the task ended without ever suspending, posts once more before
// its completion handler, so that the handler never runs inside co_spawn itself. A post always counts as
// new work and wakes an idle worker, which most short tasks would pay at their end. Our handler only
// reports a failure and may run anywhere, so the task's own thread of execution is launched here directly.
#include "vortiq/rt/runtime.hpp"

#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/prefer.hpp>

#include <deque>
#include <optional>
#include <utility>

namespace vortiq::rt {

namespace {

using ThreadExecutor = asio::any_io_executor;
using EntryPoint = asio::awaitable<asio::detail::awaitable_thread_entry_point, ThreadExecutor>;
using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// The bottom frame of the task's thread of execution. The work guard keeps the context running while the
// task lives, as co_spawn's does; a runtime's worker needs none, as its runtime keeps the context running
// (and the guard's count is one every worker of the context writes).
EntryPoint entry_point(Task<void> task, [[maybe_unused]] std::optional<WorkGuard> work) {
  try {
    co_await std::move(task);
  } catch (...) {
    report_task_failure(std::current_exception());
  }
}

// Runs the task until it first suspends or ends.
void launch(asio::io_context& ctx, Task<void> task) {
  ThreadExecutor executor = asio::prefer(ctx.get_executor(), asio::execution::relationship.continuation);
  asio::cancellation_slot no_slot;
  std::optional<WorkGuard> work;
  if (!Runtime::keeps_running(ctx)) work.emplace(ctx.get_executor());
  asio::detail::awaitable_handler<ThreadExecutor, void>(entry_point(std::move(task), std::move(work)),
                                                        executor, no_slot, asio::cancellation_state(no_slot))
      .launch();
}

// How deep started tasks may nest in one another's first run on this thread before further starts queue.
constexpr int kMaxNesting = 8;

struct QueuedStart {
  asio::io_context* ctx;
  Task<void> task;
};

struct InlineStarts {
  int depth = 0;  // starts under way on this thread, the outermost included
  std::deque<QueuedStart> queued;
};

thread_local InlineStarts inline_starts;

struct Nesting {
  explicit Nesting(InlineStarts& s) : starts(s) { ++starts.depth; }
  ~Nesting() { --starts.depth; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  InlineStarts& starts;
};

}  // namespace

void spawn_inline(asio::io_context& ctx, Task<void> task) {
  if (!ctx.get_executor().running_in_this_thread()) {
    asio::post(ctx, [&ctx, task = std::move(task)]() mutable { spawn_inline(ctx, std::move(task)); });
    return;
  }
  auto& starts = inline_starts;
  if (starts.depth >= kMaxNesting || !starts.queued.empty()) {
    starts.queued.push_back({&ctx, std::move(task)});
    return;
  }
  Nesting nesting(starts);
  launch(ctx, std::move(task));
  if (starts.depth != 1) return;
  // The outermost start runs what was queued meanwhile, in order, each at the first level again.
  while (!starts.queued.empty()) {
    QueuedStart next = std::move(starts.queued.front());
    starts.queued.pop_front();
    try {
      launch(*next.ctx, std::move(next.task));
    } catch (...) {
      report_task_failure(std::current_exception());
    }
  }
}

}  // namespace vortiq::rt
