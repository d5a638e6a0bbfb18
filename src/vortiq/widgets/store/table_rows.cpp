/*
 * Builds the table2 payload by joining triggers to actions. A request copies the registered
 * sources, fetches the current actions and then the triggers, and walks the triggers in list
 * order, turning each into at most one row. The sources are the only state kept between requests,
 * guarded by a mutex.
 */
#include "vortiq/widgets/store/table_rows.hpp"

#include "vortiq/assets/asset.hpp"
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <mutex>

namespace vortiq::widgets {

namespace rt_ = records::trigger;
using Json = nlohmann::json;

std::optional<Json> table2_row_from_trigger(const rt_::Trigger& trigger, std::string_view description,
                                            std::string_view asset_hash, const GiftIconLookup& gifts) {
  // Stands in for a missing filter, so the reads below find no type and the trigger gives no row.
  static const Json no_filter = Json::object();
  const Json& filter = trigger.filter ? *trigger.filter : no_filter;
  auto type = widgettypes::read_text(filter, "type");
  auto sub_type = widgettypes::read_text(filter, "sub_type");
  if (!type || !sub_type) return std::nullopt;
  Json row = Json::object();
  row["asset"] = std::string(kAssetBaseUrl) + std::string(asset_hash);
  row["description"] = std::string(description);
  row["type"] = std::string(*type);
  row["sub_type"] = std::string(*sub_type);
  if (auto amount = widgettypes::read_unsigned(filter, "amount")) row["amount"] = *amount;
  // A gift id of 25 is looked up as "25". An unknown gift or an empty lookup gives a null url,
  // while a filter without an unsigned gift id gets no url key at all.
  if (*sub_type == "gift") {
    if (auto gift = widgettypes::read_unsigned(filter, "gift")) {
      std::optional<std::string> icon;
      if (gifts) icon = gifts(std::to_string(*gift));
      row["url"] = icon ? Json(*icon) : Json(nullptr);
    }
  }
  return row;
}

Json table2_data_json(const rt_::Events& triggers, const records::action::Actions& actions,
                      const GiftIconLookup& gifts) {
  Json rows = Json::array();
  for (const auto& id : rt_::triggers_ordered_ids(triggers)) {
    auto trigger = rt_::triggers_get(triggers, id);
    if (!trigger || !trigger->active) continue;
    // With targets A (no icon), B (icon), C (icon), the row shows B. With A, a missing action,
    // then B, there is no row.
    for (const auto& target : trigger->target) {
      auto action = records::action::actions_get_action(actions, target);
      if (!action) break;  // a missing action ends the walk: no row
      if (!action->icon || !action->icon->asset) continue;
      // Whether a row comes back depends on the trigger's filter alone, so the walk ends here even
      // without one: later targets would fail the same way.
      if (auto row = table2_row_from_trigger(*trigger, action->name, action->icon->asset->hash(), gifts)) {
        rows.push_back(std::move(*row));
      }
      break;
    }
  }
  return Json{{"items", std::move(rows)}};
}

namespace {

struct SourcesSlot {
  std::mutex lock;
  Table2Sources sources;
};

SourcesSlot& sources_slot() {
  static SourcesSlot slot;
  return slot;
}

}  // namespace

// Replaces all three functions together; a request already running finishes with the copy it took.
void table2_set_sources(Table2Sources sources) {
  std::lock_guard lock(sources_slot().lock);
  sources_slot().sources = std::move(sources);
}

Json table2_setup_data() {
  Table2Sources sources;
  {
    // Copied out: the lists' own locks are taken after this one is let go.
    std::lock_guard lock(sources_slot().lock);
    sources = sources_slot().sources;
  }
  // The triggers are not asked for until the actions are there. An empty gifts function does not
  // stop the rows.
  auto actions = sources.actions ? sources.actions() : std::nullopt;
  if (!actions || !sources.triggers) return Json{{"items", Json::array()}};
  return table2_data_json(sources.triggers(), *actions, sources.gifts);
}

}  // namespace vortiq::widgets
