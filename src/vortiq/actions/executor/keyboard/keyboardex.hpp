// The keyboard step: presses its keys in order, holds them for its duration or until stopped, and
// releases them in the same order, so a stopped step still lets its keys go.
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/platform/input/key_simulator.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::keyboard {

inline constexpr std::string_view kLogTarget = "vortiq::actions::executor::keyboard::keyboardex";

// One error-level log line of this step.
using Log = std::function<void(const std::string& line)>;

// `keys` is null when no display could be opened: every key is then reported as not sent.
rt::Task<void> keyboard_step(const records::action::KeyboardAction& step, steps::ControlChannel control,
                             platform::input::KeySimulator* keys, Log log);

}  // namespace vortiq::actions::executor::keyboard
