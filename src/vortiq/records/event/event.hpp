// The event records of the oldest profile format ("1.0.0"), as far as the upgrade to "2.0.0" reads
// them: which action an event starts, and the most repetitions one occurrence may start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vortiq::records::event {

struct LegacyEventRecord {
  std::string action;       // "action": the id of the action the event starts
  std::uint64_t max_combo;  // "filter" → "max_combo"
};

// The combo limit an element of "events" carries, or nothing when its "action" is no string, its
// "filter" no object, or "max_combo" no unsigned integer.
std::optional<LegacyEventRecord> legacy_event_combo(const nlohmann::json& element);

using ComboLimits = std::map<std::string, std::uint64_t>;

// The limits of a "1.0.0" profile by action id text; the last event of an action decides. Nothing
// when the profile's "events" is absent or no array.
std::optional<ComboLimits> legacy_combo_limits(const nlohmann::json& profile);

}  // namespace vortiq::records::event
