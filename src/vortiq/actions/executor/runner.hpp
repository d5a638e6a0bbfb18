// Running the nodes of an instruction tree: the node's detach, uncancel and semaphore rules, its runs and
// repeats, containers and their children, and the hand-over of leaves to the step executors.
#pragma once

#include "vortiq/actions/executor/executor.hpp"

#include <cstdint>

namespace vortiq::actions::executor {

// Runs one node to its end: detached (started apart on a copy, returns at once), given up or stopped on its
// semaphore, or run through its repeats. `node` and `run` belong to the execution and outlive the call;
// `parent` is the channel of the run above it and outlives it too. Stops reach the node through the
// channels only; it is never abandoned.
rt::Task<void> run_node(Executor& executor, const Instruction& node, const RunContext& run,
                        const ControlChannel& parent, std::uint64_t count);

// The root of an execution: as run_node, except that a root without combo repeats per count. `run` is the
// execution's own and nothing else reads it while the root runs; the root may let go of its objects (make
// them empty) once nothing left to run can read them. `channel` is the execution's, on which only cancel
// all is sent.
rt::Task<void> run_root(Executor& executor, const Instruction& root, RunContext& run,
                        const ControlChannel& channel, std::uint64_t count);

// The node's variant, runs (by combo and count) times repeat_count times in sequence, each on a fresh
// channel that receives the first stop sent on `control` during that run; a stop ends the loop at the
// next run.
rt::Task<void> run_node_repeats(Executor& executor, const Instruction& node, const RunContext& run,
                                const ControlChannel& control, std::uint64_t count);

// How many runs a node makes of `count` occurrences: at most 1 without combo, count with RepeatCombo,
// at most the limit with MaxCombo.
std::uint64_t combo_runs(const records::action::ExecutionConfig& config, std::uint64_t count);

}  // namespace vortiq::actions::executor
