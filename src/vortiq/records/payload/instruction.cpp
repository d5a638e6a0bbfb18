/*
 * Reads a text as one instruction; a failure of any kind becomes nullopt and its message is
 * dropped.
 */
#include "vortiq/records/payload/instruction.hpp"

namespace vortiq::records::payload {

std::optional<action::Instruction> parse_instruction_json(std::string_view text) {
  auto r = json::from_text(text, action::deserialize_instruction);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace vortiq::records::payload
