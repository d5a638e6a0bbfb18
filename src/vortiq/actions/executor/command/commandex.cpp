#include "vortiq/actions/executor/command/commandex.hpp"

#include "vortiq/actions/textmacro/textmacro.hpp"
#include "vortiq/rt/select.hpp"

namespace vortiq::actions::executor::command {

nlohmann::json command_frame(std::uint64_t id, std::string command) {
  return nlohmann::json{{"command", std::move(command)}, {"id", id}};
}

rt::Task<void> command_step(const records::action::CommandAction& step, const steps::RunContext& run,
                            steps::ControlChannel control, CommandsState& state) {
  const auto integrations = state.integrations();
  if (!integrations) co_return;
  const std::size_t connected = integrations->count();
  if (connected == 0) co_return;
  const auto id = state.take_command_id();
  if (!id) co_return;
  auto channel = Completion::channel();
  auto& completed = channel.second;
  state.insert_pending(*id, std::move(channel.first));
  auto text = textmacro::expand_text_macros(step.command, {*run.item, *run.payload});
  // A task: a burst of commands waits for room in a full send buffer rather than losing some.
  // Named first: g++ 12 cannot take a literal or a braced list as an argument inside co_await.
  std::string event = "command_execute";
  socketio::Args frame{command_frame(*id, std::move(text))};
  const auto sent =
      co_await integrations->emit_waiting(socketio::Targets::all(), std::move(event), std::move(frame));
  // A command nobody received can never be finished: waiting for it would hold the action for ever.
  if (sent.sent == 0 || (!sent.ok() && connected < 2)) {
    state.abandon(*id);
    co_return;
  }
  auto stop = control::StopWatch::stop(control);
  auto first_completion = completed.recv();
  auto stopped = stop.fired();
  const auto first = co_await rt::select(std::move(first_completion), std::move(stopped));
  if (first.index() == 0) co_return;
  // Stopped: when the id was free already a completion is under way and fires the signal; otherwise this
  // finish fires it. Either way the signal ends the step.
  state.finish(*id);
  (void)co_await completed.recv();
}

}  // namespace vortiq::actions::executor::command
