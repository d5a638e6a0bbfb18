// The payload of "executor::execute" and "actions::create::post": one instruction tree, read by the rule of
// every payload parser (the whole text, white space around it only; nullopt drops the event).
#pragma once

#include <optional>
#include <string_view>

#include "vortiq/records/action/instruction.hpp"

namespace vortiq::records::payload {

std::optional<action::Instruction> parse_instruction_json(std::string_view text);

}  // namespace vortiq::records::payload
