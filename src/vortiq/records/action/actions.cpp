/*
 * Keeps a profile's actions as an order of ids and a map of shared, immutable records, each behind
 * its own lock. Lookups need only the map, reordering needs only the order, and whatever must
 * match the two takes the map's lock first. An id can stand in the order for a moment without its
 * record, so listing joins the two and passes over such ids. Serializing starts from that listing
 * and works after the locks are released; loading goes through `actions_upsert`.
 */
#include "vortiq/records/action/actions.hpp"

#include <mutex>

#include "vortiq/json/stored_list.hpp"

namespace vortiq::records::action {

// Lock order: graph_index before order_virtual; neither is held while the other is awaited the other way
// round, nor across a call into another store (save the copy actions_insert_copy makes).
struct Actions::Order {
  mutable std::shared_mutex lock;
  ordered_ids::OrderedIds ids;  // each id at most once
};
struct Actions::Index {
  mutable std::shared_mutex lock;
  std::unordered_map<json::Uuid, std::shared_ptr<const Action>> actions;  // never null
};

Actions::Actions() : order_virtual_(std::make_shared<Order>()), graph_index_(std::make_shared<Index>()) {}

// The shared lock lasts as long as the Reading, which keeps a bare pointer to the handle, so that
// Actions must outlive it. An upsert from the same thread meanwhile would wait for itself.
Actions::Reading::Reading(const Actions& store) : store_(&store), lock_(store.graph_index_->lock) {}

// The pointer leads into the map's own slot and holds only while the Reading lives; copy the
// shared_ptr to keep the record longer.
const std::shared_ptr<const Action>* Actions::Reading::find(const json::Uuid& id) const {
  const auto& actions = store_->graph_index_->actions;
  auto it = actions.find(id);
  return it == actions.end() ? nullptr : &it->second;
}

Actions actions_store_new() {
  return Actions();
}

void actions_upsert(const Actions& store, Action action) {
  auto& index = *store.graph_index_;
  std::unique_lock index_lock(index.lock);
  // Taken before the move below, which empties the action.
  const json::Uuid id = action.id;
  auto record = std::make_shared<const Action>(std::move(action));
  auto it = index.actions.find(id);
  // The map stays locked from this lookup to the emplace, so two threads bringing the same new id
  // cannot both append it to the order.
  if (it == index.actions.end()) {
    {
      auto& order = *store.order_virtual_;
      std::unique_lock order_lock(order.lock);
      order.ids.push_back(id);
    }
    index.actions.emplace(id, std::move(record));
    return;
  }
  it->second = std::move(record);
}

std::shared_ptr<const Action> actions_get_shared(const Actions& store, const json::Uuid& id) {
  auto& index = *store.graph_index_;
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

// Both locks are held together so that ids and records belong to the same moment; only pointers
// are copied meanwhile.
std::vector<std::shared_ptr<const Action>> Actions::records_ordered() const {
  std::shared_lock index_lock(graph_index_->lock);
  std::shared_lock order_lock(order_virtual_->lock);
  std::vector<std::shared_ptr<const Action>> records;
  records.reserve(order_virtual_->ids.size());
  for (const auto& id : order_virtual_->ids)
    if (auto it = graph_index_->actions.find(id); it != graph_index_->actions.end())
      records.push_back(it->second);
  return records;
}

std::vector<Action> actions_list_ordered(const Actions& store) {
  std::vector<Action> out;
  for (const auto& record : store.records_ordered()) out.push_back(*record);
  return out;
}

std::vector<json::Uuid> actions_ordered_ids(const Actions& store) {
  std::shared_lock lock(store.order_virtual_->lock);
  return store.order_virtual_->ids.ids();
}

bool actions_reorder(const Actions& store, std::size_t from, std::size_t to) {
  std::unique_lock lock(store.order_virtual_->lock);
  return store.order_virtual_->ids.move(from, to);
}

std::optional<json::Uuid> actions_insert_copy(const Actions& store, const json::Uuid& id,
                                              const std::function<Action(const Action&)>& copy) {
  auto& index = *store.graph_index_;
  std::unique_lock index_lock(index.lock);
  auto found = index.actions.find(id);
  if (found == index.actions.end()) return std::nullopt;
  auto& order = *store.order_virtual_;
  std::unique_lock order_lock(order.lock);
  auto at = order.ids.position(id);
  if (!at) return std::nullopt;
  // Runs before either part changes, so a throw from `copy` leaves the list as it was. Both locks
  // are held exclusively here: calling back into this list would deadlock.
  Action made = copy(*found->second);
  const auto made_id = made.id;
  // With order [A, B], copying A as C gives [A, C, B]. The emplace below would keep an existing
  // record, hence the need for a fresh id.
  order.ids.insert(*at + 1, made_id);
  index.actions.emplace(made_id, std::make_shared<const Action>(std::move(made)));
  return made_id;
}

std::shared_ptr<const Action> actions_remove(const Actions& store, const json::Uuid& id) {
  // Declared outside the locked blocks so that the record, and the asset references it holds, is
  // never destroyed under this list's locks.
  std::shared_ptr<const Action> removed;
  {
    std::unique_lock lock(store.graph_index_->lock);
    if (auto node = store.graph_index_->actions.extract(id)) removed = std::move(node.mapped());
  }
  if (removed) {
    std::unique_lock lock(store.order_virtual_->lock);
    store.order_virtual_->ids.remove(id);
  }
  return removed;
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
  const auto records = store.records_ordered();
  w.begin_array();
  for (const auto& record : records) {
    // A failure returns with the array still open, so the text written so far is no valid JSON,
    // and `after_each` may already have handed part of it on.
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
  // A repeated id replaces the earlier record but keeps its place: A, B, then A again loads as the
  // second A followed by B.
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
