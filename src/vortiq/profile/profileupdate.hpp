// Bringing the parsed value of an older profile file ("1.0.0", "2.0.0", or no text "version") up to the
// current form "2.1.0" before the profile is read from it. Works on the JSON value, key by key: parts that
// fit no old form are dropped (instruction nodes) or passed through (events, other keys); nothing here fails.
#pragma once

#include "vortiq/base/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vortiq::profile {

// Changes `profile` in place until its "version" is a five-byte text other than "1.0.0" and "2.0.0", or a
// text of another length. A missing or non-text "version" counts as "1.0.0"; null counts as an empty object.
// The one value that cannot be upgraded is a "1.0.0" profile whose "actions" hold an element that is neither
// an object nor null: the error says which, and such a profile is not loaded.
expected<void, std::string> profile_upgrade_to_current(nlohmann::json& profile);

// Instruction trees of the old node form become current instructions; the events' "max_combo" becomes
// the combo of the action they start. "version" is not set.
nlohmann::json profile_upgrade_v1_to_v2(nlohmann::json profile);
// Old events become triggers ("action" → "target", "event_type"/"type" → "type"/"sub_type", donations
// renamed). "version" is not set.
nlohmann::json profile_upgrade_v2_to_v21(nlohmann::json profile);

// How much of an instruction's own execution configuration a conversion has set: 1 nothing but the default
// repeat count, 2 a loop's repeat count, 3 a semaphore, 4 uncancel, 5 detach. A wrapper sets its setting
// on the inner instruction only when the inner level is lower than its own.
struct LegacyInstruction {
  nlohmann::json instruction;
  int level = 1;
};

// One old node ({kind: payload}, the first key in byte order counts); nothing when it is dropped.
std::optional<LegacyInstruction> legacy_instruction_convert(const nlohmann::json& node);
// The nodes that convert, in a container with `method` (one left: itself; none: nothing). A "Random"
// method's weights are given one per node in `weights` and only the converted nodes keep theirs.
std::optional<LegacyInstruction> legacy_list_to_container(
    const std::vector<nlohmann::json>& nodes, nlohmann::json method,
    const std::vector<std::uint64_t>* weights = nullptr);

// {"i": variant, "e": {"repeat_count": 1}}; and that of an empty sequence container.
nlohmann::json legacy_wrap_instruction(nlohmann::json variant);
nlohmann::json legacy_default_instruction();

}  // namespace vortiq::profile
