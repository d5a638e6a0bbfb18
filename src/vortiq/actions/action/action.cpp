#include "vortiq/actions/action/action.hpp"

#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <variant>
#include <vector>

namespace vortiq::actions::action {

namespace window_events = hub::window_events;

namespace ra = records::action;

Action action_new(Instruction instruction) {
  return Action{"New Action", std::move(instruction), std::nullopt, json::Uuid::new_v4()};
}

void actions_emit_action(platform::framework::App& app, const Action& action) {
  // Through the text form, so floats keep their shortest decimal (0.3, not its widened double).
  auto value = json::parse_value(ra::action_to_json_text(action));
  if (!value) return;
  // A refused emit is dropped: the next one carries the action.
  (void)app.emit(window_events::actions::kRecord.with(action.id.to_string()), *value);
}

std::set<std::string> instruction_collect_sound_assets(const Instruction& instruction) {
  std::set<std::string> hashes;
  std::vector<const Instruction*> pending{&instruction};
  while (!pending.empty()) {
    const Instruction* node = pending.back();
    pending.pop_back();
    if (const auto* sound = std::get_if<ra::SoundAction>(&node->i)) {
      if (sound->audio.asset) hashes.insert(sound->audio.asset->hash());
    } else if (const auto* container = std::get_if<ra::Container>(&node->i)) {
      for (const auto& child : container->instructions) pending.push_back(&child);
    }
  }
  return hashes;
}

std::set<std::string> collect_sound_assets_step(const Action& action) {
  auto hashes = instruction_collect_sound_assets(action.instruction);
  if (action.icon && action.icon->asset) hashes.insert(action.icon->asset->hash());
  return hashes;
}

void open_secondary_window(platform::framework::App& app) {
  if (app.get_window("secondary")) return;
  for (const auto& entry : app.context().windows) {
    if (entry.label != "secondary") continue;
    // A window that cannot be made is not shown; there is nothing else to do.
    (void)app.create_window(platform::framework::WindowOptions{entry, {}, {}, {}});
    return;
  }
}

}  // namespace vortiq::actions::action
