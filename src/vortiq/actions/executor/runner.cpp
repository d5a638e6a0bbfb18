#include "vortiq/actions/executor/runner.hpp"

#include "vortiq/actions/executor/random_pick.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <numeric>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vortiq::actions::executor {

namespace action = records::action;
using control::Relay;
using control::ScopedRelay;
using control::Trigger;

namespace {

// The children of a Parallel or FirstEnd container: the container waits for the first to end and for all.
// The launcher holds one count of its own until it has launched everything, so "all ended" cannot be
// signalled while children are still being started.
struct Join {
  std::atomic<std::size_t> pending{1};
  std::atomic<bool> any_ended{false};
  rt::Notify first;
  rt::Notify all;

  void launched() { ++pending; }
  void ended() {
    if (!any_ended.exchange(true)) first.notify_one();
    if (--pending == 0) all.notify_one();
  }
};

// A Parallel or FirstEnd child, as a task of its own: the relay from the container's channel lives as
// long as the child runs. The container waits for every child, so the node and the context it refers
// to outlive the child.
rt::Task<void> run_child_task(Executor& executor, const Instruction& node, const RunContext& run,
                              ControlChannel child, std::uint64_t count, std::shared_ptr<Join> join,
                              [[maybe_unused]] Relay relay) {
  try {
    co_await run_node(executor, node, run, child, count);
  } catch (...) {
    rt::report_task_failure(std::current_exception());
  }
  join->ended();
}

// Whether running `node` may read the execution's context: every step but a delay is handed it, and a
// detached node takes a copy.
bool reads_context(const Instruction& node) {
  if (node.e.detach.value_or(false)) return true;
  if (const auto* container = std::get_if<action::Container>(&node.i)) {
    return std::any_of(container->instructions.begin(), container->instructions.end(),
                       [](const Instruction& child) { return reads_context(child); });
  }
  return !std::holds_alternative<action::Delay>(node.i);
}

// Children [first, end) one after another, each on a channel of its own. `own`, when given, is `run` itself,
// the execution's own context, held by nothing else that runs meanwhile (the root's single run): once no
// child left can read it, it lets go of the event and item objects, so that an execution waiting in its
// last delays does not keep its event alive.
rt::Task<void> run_sequence(Executor& executor, const std::vector<Instruction>& nodes, std::size_t first,
                            std::size_t end, const RunContext& run, const ControlChannel& control,
                            std::uint64_t count, RunContext* own = nullptr) {
  // From this child on, none reads the context: found once, from the end.
  std::size_t unread_from = end;
  if (own) {
    while (unread_from > first && !reads_context(nodes[unread_from - 1])) --unread_from;
  }
  for (std::size_t k = first; k < end; ++k) {
    ControlChannel child;
    ScopedRelay relay(control, child);
    if (control.stopped()) co_return;
    if (own && k >= unread_from) {
      *own = steps::empty_run_context();
      own = nullptr;
    }
    // A step run once has no frame of its own to catch its failure in (see run_node): it is reported here,
    // and the next child runs.
    try {
      co_await run_node(executor, nodes[k], run, child, count);
    } catch (...) {
      rt::report_task_failure(std::current_exception());
    }
  }
}

rt::Task<void> run_concurrent(Executor& executor, const action::Container& container, const RunContext& run,
                              const ControlChannel& control, std::uint64_t count) {
  auto join = std::make_shared<Join>();
  std::vector<ControlChannel> children;
  children.reserve(container.instructions.size());
  // The children refer into the container: even a launch that fails waits below for those launched.
  std::exception_ptr failure;
  try {
    for (const auto& node : container.instructions) {
      ControlChannel child;
      Relay relay(control, child);
      if (control.stopped()) break;
      children.push_back(child);
      auto task = run_child_task(executor, node, run, child, count, join, std::move(relay));
      join->launched();
      try {
        rt::spawn_inline(executor.io(), std::move(task));
      } catch (...) {
        --join->pending;  // a start that fails has not started the child
        throw;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (std::holds_alternative<action::FirstEnd>(container.execution_method) && !children.empty()) {
    co_await join->first.notified();
    for (const auto& child : children) child.send(1);
  }
  if (--join->pending != 0) co_await join->all.notified();
  if (failure) std::rethrow_exception(failure);
}

rt::Task<void> nothing() {
  co_return;
}

rt::Task<void> run_container(Executor& executor, const action::Container& container, const RunContext& run,
                             const ControlChannel& control, std::uint64_t count) {
  const auto& nodes = container.instructions;
  if (const auto* random = std::get_if<action::Random>(&container.execution_method)) {
    std::optional<std::size_t> pick;
    try {
      pick = pick_weighted(random->weights, nodes.size());
    } catch (const std::exception& e) {
      diag::errf("random container runs nothing: %s", e.what());
    }
    if (!pick) return nothing();
    return run_sequence(executor, nodes, *pick, *pick + 1, run, control, count);
  }
  if (std::holds_alternative<action::Sequence>(container.execution_method))
    return run_sequence(executor, nodes, 0, nodes.size(), run, control, count);
  return run_concurrent(executor, container, run, control, count);
}

// A node's variant, handed to the container's run or to its step's executor. Every kind of node has its
// case here: a kind without one does not compile.
struct RunVariant {
  Executor& executor;
  steps::StepExecutors& steps;
  const RunContext& run;
  const ControlChannel& control;
  std::uint64_t count;

  rt::Task<void> operator()(const action::Container& c) const {
    return run_container(executor, c, run, control, count);
  }
  rt::Task<void> operator()(const action::CommandAction& s) const { return steps.command(s, run, control); }
  rt::Task<void> operator()(const action::SoundAction& s) const { return steps.sound(s, run, control); }
  rt::Task<void> operator()(const action::KeyboardAction& s) const { return steps.keyboard(s, run, control); }
  rt::Task<void> operator()(const action::WidgetAction& s) const { return steps.widget(s, run, control); }
  rt::Task<void> operator()(const action::WebhookAction& s) const { return steps.webhook(s, run, control); }
  rt::Task<void> operator()(const action::Delay& d) const { return steps.delay(d.seconds, run, control); }
  // Nor does one that would reach another kind's case by a conversion.
  template <class Kind>
  rt::Task<void> operator()(const Kind&) const = delete;
};

// One run of the node's variant. Not a coroutine itself: it hands back the container's or the step's own
// task, so that a level of the tree costs no frame between its repeats and what they run.
rt::Task<void> run_instruction_variant(Executor& executor, const action::InstructionVariant& variant,
                                       const RunContext& run, const ControlChannel& control,
                                       std::uint64_t count) {
  return std::visit(RunVariant{executor, executor.steps(), run, control, count}, variant);
}

// How many runs the node makes of `count` occurrences; a root without combo makes one per occurrence.
std::uint64_t node_runs(const action::ExecutionConfig& config, std::uint64_t count, bool root) {
  return root && !config.combo ? count : combo_runs(config, count);
}

// The node's variant, `runs` times repeat_count times in sequence (see run_node_repeats).
rt::Task<void> run_repeats(Executor& executor, const Instruction& node, const RunContext& run,
                           const ControlChannel& control, std::uint64_t count, std::uint64_t runs) {
  for (std::uint64_t r = 0; r < runs; ++r) {
    for (std::uint64_t k = 0; k < node.e.repeat_count; ++k) {
      ControlChannel child;
      ScopedRelay relay(control, child);
      if (control.stopped()) co_return;
      // A step never fails towards its action: a failure ends the step with a report, and the next runs.
      try {
        co_await run_instruction_variant(executor, node.i, run, child, count);
      } catch (...) {
        rt::report_task_failure(std::current_exception());
      }
    }
  }
}

// The part of run_node that needs a frame of its own: the node's own channel (uncancel) and its semaphore.
rt::Task<void> run_guarded_node(Executor& executor, const Instruction& node, const RunContext& run,
                                const ControlChannel& parent, std::uint64_t count, std::uint64_t runs) {
  const auto& config = node.e;
  // With uncancel the node runs on a channel of its own that takes over only a cancel all, from the start
  // (so also while the node waits for its semaphore); without, on its parent's channel itself.
  const bool uncancel = config.uncancel.value_or(false);
  ControlChannel control = uncancel ? ControlChannel() : parent;
  std::optional<Relay> cancel_all;
  if (uncancel) cancel_all.emplace(parent, control, Trigger{.above = 1, .current = true});

  std::optional<executionsync::SemaphoreGuard> guard;
  if (config.semaphore) {
    guard = co_await executionsync::semaphore_enter(executor.semaphores(), *config.semaphore, control);
    if (!guard) co_return;
  }
  co_await run_repeats(executor, node, run, control, count, runs);
}

rt::Task<void> run_any_node(Executor& executor, const Instruction& node, const RunContext& run,
                            const ControlChannel& parent, std::uint64_t count, bool root) {
  const auto& config = node.e;
  if (config.detach.value_or(false)) {
    Instruction detached = node;
    detached.e.detach = false;
    if (!detached.e.combo)
      detached.e.combo = root ? action::Combo{action::RepeatCombo{}} : action::Combo{action::MaxCombo{1}};
    executor.start(std::move(detached), run, count);
    return nothing();
  }
  const std::uint64_t runs = node_runs(config, count, root);
  if (!config.uncancel.value_or(false) && !config.semaphore) {
    // A step run once runs on its parent's channel itself: with no later run to protect, a channel of its
    // own would only repeat the first stop sent to the parent, which is all a step looks at. The awaiting
    // level reports its failure.
    if (!std::holds_alternative<action::Container>(node.i) && config.repeat_count == 1 && runs == 1) {
      if (parent.stopped()) return nothing();
      return run_instruction_variant(executor, node.i, run, parent, count);
    }
    // The common node, neither uncancel nor semaphore, runs its repeats on its parent's channel with no
    // frame of its own in between.
    return run_repeats(executor, node, run, parent, count, runs);
  }
  return run_guarded_node(executor, node, run, parent, count, runs);
}

}  // namespace

std::uint64_t combo_runs(const action::ExecutionConfig& config, std::uint64_t count) {
  if (!config.combo) return std::min<std::uint64_t>(1, count);
  if (const auto* max = std::get_if<action::MaxCombo>(&*config.combo)) return std::min(max->max, count);
  return count;
}

rt::Task<void> run_node_repeats(Executor& executor, const Instruction& node, const RunContext& run,
                                const ControlChannel& control, std::uint64_t count) {
  return run_repeats(executor, node, run, control, count, combo_runs(node.e, count));
}

rt::Task<void> run_node(Executor& executor, const Instruction& node, const RunContext& run,
                        const ControlChannel& parent, std::uint64_t count) {
  return run_any_node(executor, node, run, parent, count, false);
}

rt::Task<void> run_root(Executor& executor, const Instruction& root, RunContext& run,
                        const ControlChannel& channel, std::uint64_t count) {
  const auto& config = root.e;
  const auto* container = std::get_if<action::Container>(&root.i);
  // A plain Sequence root run once (the common action) runs its children on the execution's channel
  // itself: only cancel all is ever sent there, so a run channel of its own would only repeat it; and
  // nothing else of the execution reads the context meanwhile, so the sequence may let go of it.
  if (container && std::holds_alternative<action::Sequence>(container->execution_method) &&
      !config.detach.value_or(false) && !config.uncancel.value_or(false) && !config.semaphore &&
      config.repeat_count == 1 && node_runs(config, count, true) == 1) {
    if (channel.stopped()) return nothing();
    return run_sequence(executor, container->instructions, 0, container->instructions.size(), run, channel,
                        count, &run);
  }
  return run_any_node(executor, root, run, channel, count, true);
}

}  // namespace vortiq::actions::executor
