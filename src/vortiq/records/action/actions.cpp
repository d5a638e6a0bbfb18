#include "vortiq/records/action/actions.hpp"

#include <mutex>

#include "vortiq/json/stored_list.hpp"

namespace vortiq::records::action {

Actions actions_store_new() {
  return Actions();
}

void actions_upsert(const Actions& store, Action action) {
  auto& index = store.graph_index();
  std::unique_lock index_lock(index.lock);
  const json::Uuid id = action.id;
  auto record = std::make_shared<const Action>(std::move(action));
  auto it = index.actions.find(id);
  if (it == index.actions.end()) {
    {
      auto& order = store.order_virtual();
      std::unique_lock order_lock(order.lock);
      order.ids.push_back(id);
    }
    index.actions.emplace(id, std::move(record));
    return;
  }
  it->second = std::move(record);
}

std::shared_ptr<const Action> actions_get_shared(const Actions& store, const json::Uuid& id) {
  auto& index = store.graph_index();
  std::shared_lock lock(index.lock);
  auto it = index.actions.find(id);
  if (it == index.actions.end()) return nullptr;
  return it->second;
}

std::optional<Action> actions_get_action(const Actions& store, const json::Uuid& id) {
  auto record = actions_get_shared(store, id);
  if (!record) return std::nullopt;
  return *record;
}

std::vector<Action> actions_list_ordered(const Actions& store) {
  auto& index = store.graph_index();
  std::shared_lock index_lock(index.lock);
  auto& order = store.order_virtual();
  std::shared_lock order_lock(order.lock);
  std::vector<Action> out;
  out.reserve(order.ids.size());
  for (const auto& id : order.ids) {
    auto it = index.actions.find(id);
    if (it != index.actions.end()) out.push_back(*it->second);
  }
  return out;
}

json::Result<nlohmann::json> actions_to_json(const Actions& store) {
  nlohmann::json a = nlohmann::json::array();
  for (const auto& action : actions_list_ordered(store)) {
    auto v = serialize_action(action);
    if (!v) return json::fail(std::move(v).error());
    a.push_back(std::move(*v));
  }
  return a;
}

json::Status write_stored_actions(json::TextWriter& w, const Actions& store,
                                  const std::function<void()>& after_each) {
  // The records are immutable and shared: the list is taken under the locks, and written (and handed on by
  // `after_each`) with no lock held.
  std::vector<std::shared_ptr<const Action>> records;
  {
    auto& index = store.graph_index();
    std::shared_lock index_lock(index.lock);
    auto& order = store.order_virtual();
    std::shared_lock order_lock(order.lock);
    records.reserve(order.ids.size());
    for (const auto& id : order.ids)
      if (auto it = index.actions.find(id); it != index.actions.end()) records.push_back(it->second);
  }
  w.begin_array();
  for (const auto& record : records) {
    VQ_TRY_VOID(write_stored_action(w, *record));
    if (after_each) after_each();
  }
  w.end_array();
  return {};
}

json::Status json_put_actions(nlohmann::json& obj, std::string_view key, const Actions& store) {
  return json::json_put_value(obj, key, actions_to_json(store));
}

json::Result<Actions> deserialize_actions(json::Reader& r, std::ostream& err) {
  Actions store;
  auto s = json::read_stored_list(
      r, "Action", "Actions", deserialize_action, [&](Action a) { actions_upsert(store, std::move(a)); },
      err);
  if (!s) return json::fail(std::move(s).error());
  return store;
}

json::Result<Actions> actions_store_from_profile(nlohmann::json&& value, std::ostream& err) {
  return json::from_value(std::move(value), [&](json::Reader& r) { return deserialize_actions(r, err); });
}

}  // namespace vortiq::records::action
