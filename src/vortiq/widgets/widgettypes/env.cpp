/*
 * Supplies the clock and the action starter that a ReactionEnv carries into widget reactions:
 * wall-clock milliseconds since the Unix epoch, and a lookup in whichever action store is current
 * when the call is made, so an action edited since then is started as edited.
 */
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <chrono>

namespace vortiq::widgets::widgettypes {

std::uint64_t system_now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A system clock set before 1970 reads as 0, where the cast alone would wrap to a huge number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {
void start_current_action(const json::Uuid& id, std::uint64_t count, const RunContext& run) {
  auto store = actions::actions::actions_current();
  if (!store) return;
  auto action = records::action::actions_get_action(*store, id);
  if (!action) return;  // ids not in the store start nothing
  actions::executor::executor().start(std::move(action->instruction), run, count);
}
}  // namespace

ReactionEnv default_reaction_env() {
  return {.now_ms = system_now_ms, .start_action = start_current_action};
}

}  // namespace vortiq::widgets::widgettypes
