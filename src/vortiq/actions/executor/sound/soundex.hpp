// The sound step: plays its asset on a default output of its own at its volume until the sound has played
// or the step is stopped, which cuts it at once.
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::sound {

inline constexpr std::string_view kLogTarget = "vortiq::actions::executor::sound::soundex";

// One error-level log line of this step.
using Log = std::function<void(const std::string& line)>;

rt::Task<void> sound_step(const records::action::SoundAction& step, steps::ControlChannel control, Log log);

}  // namespace vortiq::actions::executor::sound
