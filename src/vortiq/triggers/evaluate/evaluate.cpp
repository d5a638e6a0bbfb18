#include "vortiq/triggers/evaluate/evaluate.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <utility>

namespace vortiq::triggers::evaluate {

namespace {

using records::trigger::IndexPair;
using IdSet = std::unordered_set<json::Uuid>;

const IdSet* ids_of(const Events& list, std::string key, std::string value) {
  const auto& ids = list.index_key().ids;
  auto it = ids.find(IndexPair{std::move(key), nlohmann::json(std::move(value))});
  return it == ids.end() ? nullptr : &it->second;
}

// Every candidate id; the caller holds the lookup index's read lock.
std::vector<json::Uuid> candidates(const Events& list, const std::string& type, const nlohmann::json& event) {
  const IdSet* of_type = ids_of(list, "type", type);
  if (!of_type) return {};
  if (type == "hotkey" || type == "pix") return {of_type->begin(), of_type->end()};
  if (type != "tiktok") return {};
  auto sub_type = event.is_object() ? event.find("sub_type") : event.end();
  if (!event.is_object() || sub_type == event.end() || !sub_type->is_string()) return {};
  const IdSet* of_sub_type = ids_of(list, "sub_type", sub_type->get<std::string>());
  if (!of_sub_type) return {};
  const IdSet& smaller = of_type->size() <= of_sub_type->size() ? *of_type : *of_sub_type;
  const IdSet& larger = &smaller == of_type ? *of_sub_type : *of_type;
  std::vector<json::Uuid> both;
  for (const auto& id : smaller)
    if (larger.contains(id)) both.push_back(id);
  return both;
}

}  // namespace

nlohmann::json event_triggered_json(std::string_view type, const nlohmann::json& event,
                                    const std::vector<TriggerMatch>& matches) {
  return nlohmann::json{{"actions", matcher::trigger_matches_json(matches)}, {"payload", event}, {"type", type}};
}

rt::Task<std::optional<std::vector<TriggerMatch>>> evaluate_triggers(Events list, std::string type,
                                                                      nlohmann::json event, EvaluateOptions options) {
  // Held to the end, the matcher's waits included: edits of the list wait for the evaluation. Locks are
  // taken without suspending when they are free, which they nearly always are.
  auto index_key = list.index_key().lock.try_read();
  if (!index_key) index_key.emplace(co_await list.index_key().lock.read());
  const auto ids = candidates(list, type, event);
  if (ids.empty()) co_return std::nullopt;
  // The candidates are copied under one hold of the trigger map; an edit of the list cannot come in
  // between anyway, as it needs the lookup index held above. A copy shares filter and state.
  std::vector<records::trigger::Trigger> copies;
  copies.reserve(ids.size());
  {
    auto index = list.index().lock.try_read();
    if (!index) index.emplace(co_await list.index().lock.read());
    for (const auto& id : ids) {
      auto found = list.index().triggers.find(id);
      if (found != list.index().triggers.end()) copies.push_back(found->second);  // else: indexed, not yet stored
    }
  }
  std::vector<TriggerMatch> matches;
  for (auto& trigger : copies) {
    // Decided at once when the trigger's state is free, which it nearly always is; awaited otherwise.
    auto decided = matcher::try_match_event(trigger, type, event, options.clock);
    if (!decided) decided.emplace(co_await matcher::trigger_match_event(std::move(trigger), type, event, options.clock));
    if (*decided) matches.push_back(std::move(**decided));
  }
  if (matches.empty()) co_return std::nullopt;
  auto notification = event_triggered_json(type, event, matches);
  if (options.notify) {
    options.notify(notification);
  } else {
    (void)hub::handles::app_handle().emit("event_triggered", notification);
  }
  co_return matches;
}

}  // namespace vortiq::triggers::evaluate
