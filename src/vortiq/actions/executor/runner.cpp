#include "vortiq/actions/executor/runner.hpp"

#include "vortiq/actions/executor/random_pick.hpp"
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
// long as the child runs.
rt::Task<void> run_child_task(std::shared_ptr<Executor> executor, Instruction node, RunContext run,
                              ControlChannel child, std::uint64_t count, std::shared_ptr<Join> join, [[maybe_unused]] Relay relay) {
  try {
    co_await run_node(*executor, std::move(node), std::move(run), child, count);
  } catch (...) {
    rt::report_task_failure(std::current_exception());
  }
  join->ended();
}

rt::Task<void> run_container(Executor& executor, const action::Container& container, const RunContext& run,
                             const ControlChannel& control, std::uint64_t count) {
  std::vector<std::size_t> chosen;
  if (const auto* random = std::get_if<action::Random>(&container.execution_method)) {
    std::optional<std::size_t> pick;
    try {
      pick = pick_weighted(random->weights, container.instructions.size());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "random container runs nothing: %s\n", e.what());
    }
    if (pick) chosen.push_back(*pick);
  } else {
    chosen.resize(container.instructions.size());
    std::iota(chosen.begin(), chosen.end(), std::size_t{0});
  }

  const bool concurrent = std::holds_alternative<action::Parallel>(container.execution_method) ||
                          std::holds_alternative<action::FirstEnd>(container.execution_method);
  if (!concurrent) {
    for (std::size_t k : chosen) {
      ControlChannel child;
      Relay relay(control, child);
      if (control.stopped()) co_return;
      co_await run_node(executor, container.instructions[k], run, child, count);
    }
    co_return;
  }

  auto join = std::make_shared<Join>();
  std::vector<ControlChannel> children;
  for (std::size_t k : chosen) {
    ControlChannel child;
    Relay relay(control, child);
    if (control.stopped()) break;
    children.push_back(child);
    join->launched();
    rt::spawn(executor.io(), run_child_task(executor.shared_from_this(), container.instructions[k], run, child, count,
                                            join, std::move(relay)));
  }
  if (std::holds_alternative<action::FirstEnd>(container.execution_method) && !children.empty()) {
    co_await join->first.notified();
    for (const auto& child : children) child.send(1);
  }
  if (--join->pending != 0) co_await join->all.notified();
}

// One run of the node's variant. Not a coroutine itself: it hands back the container's or the step's own
// task, so that a level of the tree costs no frame between its repeats and what they run.
rt::Task<void> run_instruction_variant(Executor& executor, const action::InstructionVariant& variant,
                                       const RunContext& run, const ControlChannel& control, std::uint64_t count) {
  if (const auto* container = std::get_if<action::Container>(&variant))
    return run_container(executor, *container, run, control, count);
  auto& steps = executor.steps();
  if (const auto* step = std::get_if<action::CommandAction>(&variant)) return steps.command(*step, run, control);
  if (const auto* step = std::get_if<action::SoundAction>(&variant)) return steps.sound(*step, run, control);
  if (const auto* step = std::get_if<action::KeyboardAction>(&variant)) return steps.keyboard(*step, run, control);
  if (const auto* step = std::get_if<action::WidgetAction>(&variant)) return steps.widget(*step, run, control);
  if (const auto* step = std::get_if<action::WebhookAction>(&variant)) return steps.webhook(*step, run, control);
  return steps.delay(std::get<action::Delay>(variant).seconds, run, control);
}

// The part of run_node that needs a frame of its own: the node's own channel (uncancel) and its semaphore.
rt::Task<void> run_guarded_node(Executor& executor, Instruction node, RunContext run, ControlChannel parent,
                                std::uint64_t count) {
  auto& config = node.e;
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
  co_await run_node_repeats(executor, std::move(node), std::move(run), std::move(control), count);
}

rt::Task<void> nothing() { co_return; }

}  // namespace

std::uint64_t combo_runs(const action::ExecutionConfig& config, std::uint64_t count) {
  if (!config.combo) return std::min<std::uint64_t>(1, count);
  if (const auto* max = std::get_if<action::MaxCombo>(&*config.combo)) return std::min(max->max, count);
  return count;
}

rt::Task<void> run_node_repeats(Executor& executor, Instruction node, RunContext run, ControlChannel control,
                                std::uint64_t count) {
  const std::uint64_t runs = combo_runs(node.e, count);
  for (std::uint64_t r = 0; r < runs; ++r) {
    for (std::uint64_t k = 0; k < node.e.repeat_count; ++k) {
      ControlChannel child;
      Relay relay(control, child);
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

rt::Task<void> run_node(Executor& executor, Instruction node, RunContext run, ControlChannel parent,
                        std::uint64_t count) {
  auto& config = node.e;
  if (config.detach.value_or(false)) {
    config.detach = false;
    if (!config.combo) config.combo = action::MaxCombo{1};
    executor.start(std::move(node), std::move(run), count);
    return nothing();
  }
  // The common node, neither uncancel nor semaphore, runs its repeats on its parent's channel with no
  // frame of its own in between.
  if (!config.uncancel.value_or(false) && !config.semaphore)
    return run_node_repeats(executor, std::move(node), std::move(run), std::move(parent), count);
  return run_guarded_node(executor, std::move(node), std::move(run), std::move(parent), count);
}

}  // namespace vortiq::actions::executor
