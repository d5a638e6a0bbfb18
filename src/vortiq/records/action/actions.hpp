// The action list of one profile: the ids in the order the user sees (order_virtual) and the records by id
// (graph_index), each part shared and behind its own read-write lock. Copies of an Actions share both parts.
// Lock order: graph_index before order_virtual; neither is held while the other is awaited the other way
// round. A stored record is never changed in place: an edit puts a new one in its slot, so whoever shares the
// old one (a running execution) keeps the version it took.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/action/action.hpp"
#include "vortiq/records/ordered_ids/ordered_ids.hpp"

namespace vortiq::records::action {

class Actions {
 public:
  struct Order {
    mutable std::shared_mutex lock;
    ordered_ids::OrderedIds ids;  // each id at most once
  };
  struct Index {
    mutable std::shared_mutex lock;
    std::unordered_map<json::Uuid, std::shared_ptr<const Action>> actions;  // never null
  };

  Actions() : order_virtual_(std::make_shared<Order>()), graph_index_(std::make_shared<Index>()) {}

  Order& order_virtual() const { return *order_virtual_; }
  Index& graph_index() const { return *graph_index_; }

 private:
  std::shared_ptr<Order> order_virtual_;
  std::shared_ptr<Index> graph_index_;
};

Actions actions_store_new();
// A new id goes to the end of the order; a known one keeps its place and its record is replaced.
void actions_upsert(const Actions& store, Action action);
std::optional<Action> actions_get_action(const Actions& store, const json::Uuid& id);
// The stored record itself, shared (null when there is none): no copy of its tree.
std::shared_ptr<const Action> actions_get_shared(const Actions& store, const json::Uuid& id);
// Copies in list order; ids without a record are passed over.
std::vector<Action> actions_list_ordered(const Actions& store);

// The list as a JSON array of action values; one record that fails to write fails the whole list.
json::Result<nlohmann::json> actions_to_json(const Actions& store);
json::Status json_put_actions(nlohmann::json& obj, std::string_view key, const Actions& store);
// The stored form of the list, as actions_to_json's value prints, written from the shared records as the
// store held them (no copy of their trees, no lock held while writing); fails where it does. `after_each`
// runs after each record's text, where the text written so far may be taken out of the writer's string (it
// only ever appends).
json::Status write_stored_actions(json::TextWriter& w, const Actions& store,
                                  const std::function<void()>& after_each = {});

// A stored list: an element that is no Action is skipped with "Erro ao desserializar Action: <message>" on
// `err`; only a value that is no array fails.
json::Result<Actions> deserialize_actions(json::Reader& r, std::ostream& err = diag::err_stream());
json::Result<Actions> actions_store_from_profile(nlohmann::json&& value,
                                                 std::ostream& err = diag::err_stream());

}  // namespace vortiq::records::action
