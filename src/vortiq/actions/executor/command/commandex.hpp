// The command step: sends its command to every integration process and waits until one reports it
// finished, any process disconnects, or the step is stopped.
#pragma once

#include "vortiq/actions/executor/command/state.hpp"
#include "vortiq/actions/executor/steps/steps.hpp"

namespace vortiq::actions::executor::command {

// The "command_execute" frame: {"command": text, "id": id}.
nlohmann::json command_frame(std::uint64_t id, std::string command);

rt::Task<void> command_step(const records::action::CommandAction& step, const steps::RunContext& run,
                            steps::ControlChannel control, CommandsState& state);

}  // namespace vortiq::actions::executor::command
