#include "vortiq/widgets/store/table_rows.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/assets/asset.hpp"
#include "vortiq/live/gifts/gifts.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

namespace vortiq::widgets {

namespace rt_ = records::trigger;
using Json = nlohmann::json;

std::optional<Json> table2_row_from_trigger(const rt_::Trigger& trigger, std::string_view description,
                                            std::string_view asset_hash, const GiftIconLookup& gifts) {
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
    for (const auto& target : trigger->target) {
      auto action = records::action::actions_get_action(actions, target);
      if (!action) break;  // a missing action ends the walk: no row
      if (!action->icon || !action->icon->asset) continue;
      if (auto row = table2_row_from_trigger(*trigger, action->name, action->icon->asset->hash(), gifts)) {
        rows.push_back(std::move(*row));
      }
      break;
    }
  }
  return Json{{"items", std::move(rows)}};
}

namespace {

// The gift catalogue's icon addresses; a gift the catalogue does not hold has none.
GiftIconLookup current_gift_icons() {
  return [](std::string_view gift_id) -> std::optional<std::string> {
    auto gift = live::gifts::gift_by_id(gift_id);
    if (!gift) return std::nullopt;
    return gift->icon_url.text();
  };
}

}  // namespace

Json table2_setup_data() {
  auto actions = actions::actions::actions_current();
  if (!actions) return Json{{"items", Json::array()}};
  return table2_data_json(triggers::triggers_current(), *actions, current_gift_icons());
}

}  // namespace vortiq::widgets
