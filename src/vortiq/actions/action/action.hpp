// Small services around one action: a new action, its publication to the front end, its copy, the stored
// files it needs, and the secondary window that shows the Actions page.
#pragma once

#include "vortiq/records/action/action.hpp"

#include <set>
#include <string>

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::actions::action {

using records::action::Action;
using records::action::Instruction;

// Named "New Action", without icon, with a fresh random (version 4) id.
Action action_new(Instruction instruction);

// A copy that shares nothing with the original; every stored asset it refers to (icon, sound steps)
// counts one more reference, given back when the copy goes.
inline Action action_clone(const Action& action) {
  return action;
}

// Emits "actions::<id>::action" with the action to every window; a failed emit is dropped.
void actions_emit_action(platform::framework::App& app, const Action& action);

// The hashes of the stored assets an action needs: its icon and the audio of every sound step anywhere in
// its tree (every child of a Random container too). References to files the store does not hold add nothing.
std::set<std::string> collect_sound_assets_step(const Action& action);
std::set<std::string> instruction_collect_sound_assets(const Instruction& instruction);

// Creates the window "secondary" from the application's entry of that label, unless it is open already;
// a creation that fails (for instance because a concurrent request won) is dropped. Call it off the GUI
// thread.
void open_secondary_window(platform::framework::App& app);

}  // namespace vortiq::actions::action
