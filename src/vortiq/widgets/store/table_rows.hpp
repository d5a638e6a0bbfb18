// The rows of the trigger table ("table2"): one per active trigger whose target actions lead, in order,
// to an action with a stored icon before any missing action. A row is one flat object:
//   {"asset": "http://127.0.0.1:8102/assets/<hash>", "description": action name,
//    "type": filter type, "sub_type": filter sub-type, "amount": n (only an unsigned filter amount),
//    "url": gift icon or null (only for the sub-type "gift" with an unsigned "gift" id)}
// The overlay page reads exactly this shape. The rows are computed afresh on every request.
#pragma once

#include "vortiq/records/action/actions.hpp"
#include "vortiq/records/trigger/events.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::widgets {

// The gift catalogue: the icon address of a gift by its decimal id, none when the catalogue lacks it.
using GiftIconLookup = std::function<std::optional<std::string>(std::string_view gift_id)>;

// Where the local web server serves stored assets.
inline constexpr std::string_view kAssetBaseUrl = "http://127.0.0.1:8102/assets/";

// One trigger's row, or none when its filter lacks a text "type" or "sub_type".
std::optional<nlohmann::json> table2_row_from_trigger(const records::trigger::Trigger& trigger,
                                                      std::string_view description,
                                                      std::string_view asset_hash,
                                                      const GiftIconLookup& gifts);

// {"items": rows} of `triggers` with the actions of `actions`, in trigger-list order. Blocks on the
// lists' locks: call it on the blocking pool.
nlohmann::json table2_data_json(const records::trigger::Events& triggers,
                                const records::action::Actions& actions, const GiftIconLookup& gifts);
// What a table's rows are built from at each request, handed in where the modules are put together.
struct Table2Sources {
  std::function<std::optional<records::action::Actions>()>
      actions;                                         // the current store; none before one loads
  std::function<records::trigger::Events()> triggers;  // the current list
  GiftIconLookup gifts;                                // the gift catalogue
};
// Replaces the sources table2_setup_data reads.
void table2_set_sources(Table2Sources sources);
// table2_data_json of the sources; {"items": []} before they are given or before the actions are loaded.
nlohmann::json table2_setup_data();

}  // namespace vortiq::widgets
