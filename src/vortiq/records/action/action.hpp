// An action: a named instruction tree with an optional icon and a fixed id.
//   text:  {"name":…,"instruction":…,"icon":…|null,"id":"<uuid>"}   (declaration order, compact)
//   value: the same members sorted: "icon", "id", "instruction", "name"
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/action/instruction.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"

namespace vortiq::records::action {

struct Action {
  std::string name;
  Instruction instruction;
  std::optional<AssetRef> icon;  // a copy of the action holds its own reference on the icon's asset
  json::Uuid id;
  friend bool operator==(const Action&, const Action&) = default;
};

// An icon left off an array's end still leaves the id to come, so a short array fails at position 3.
struct ActionForm {
  static constexpr std::string_view name = "Action";
  static constexpr auto fields = std::tuple{
      json::field("name", &Action::name),
      json::field("instruction", &Action::instruction, InstructionCodec{}),
      json::field("icon", &Action::icon, json::OptionalOf<AssetRefCodec>{}, json::Presence::defaulted),
      json::field("id", &Action::id)};
};

// An object or the array [name, instruction, icon, id]. "icon" may be absent or null.
json::Result<Action> deserialize_action(json::Reader& r);

void write_action(json::TextWriter& w, const Action& a);
std::string action_to_json_text(const Action& a);
json::Result<nlohmann::json> serialize_action(const Action& a);
// The stored form, as serialize_action's value prints; fails where it does.
json::Status write_stored_action(json::TextWriter& w, const Action& a);

}  // namespace vortiq::records::action
