// The action list of one profile: the ids in the order the user sees (order_virtual) and the records by id
// (graph_index), each part shared and behind its own read-write lock, both this module's own (actions.cpp).
// Copies of an Actions share both parts. A stored record is never changed in place: an edit puts a new one
// in its slot, so whoever shares the old one (a running execution) keeps the version it took.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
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
  Actions();

  // Whether the two are handles to one list.
  bool shares_list_with(const Actions& other) const { return order_virtual_ == other.order_virtual_; }

  // The records held for reading, for many lookups under one hold: nothing else of the list (and no other
  // store) is to be called while it is held.
  class Reading {
   public:
    // The stored record, shared; null where there is none.
    const std::shared_ptr<const Action>* find(const json::Uuid& id) const;

   private:
    friend class Actions;
    explicit Reading(const Actions& store);
    const Actions* store_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  Reading reading() const { return Reading(*this); }
  // The stored records in list order, shared; ids without a record are passed over.
  std::vector<std::shared_ptr<const Action>> records_ordered() const;

 private:
  struct Order;
  struct Index;
  friend void actions_upsert(const Actions& store, Action action);
  friend std::shared_ptr<const Action> actions_get_shared(const Actions& store, const json::Uuid& id);
  friend std::vector<json::Uuid> actions_ordered_ids(const Actions& store);
  friend bool actions_reorder(const Actions& store, std::size_t from, std::size_t to);
  friend std::optional<json::Uuid> actions_insert_copy(const Actions& store, const json::Uuid& id,
                                                       const std::function<Action(const Action&)>& copy);
  friend std::shared_ptr<const Action> actions_remove(const Actions& store, const json::Uuid& id);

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
std::vector<json::Uuid> actions_ordered_ids(const Actions& store);
// Moves the id at `from` to `to` (OrderedIds::move): true when both are positions of the list; otherwise
// nothing changes.
bool actions_reorder(const Actions& store, std::size_t from, std::size_t to);
// Puts `copy` of the record right after it in the order, both at once; the copy's id, or nothing where the
// id has no record or no place. `copy` runs under the list's locks and must give a fresh id.
std::optional<json::Uuid> actions_insert_copy(const Actions& store, const json::Uuid& id,
                                              const std::function<Action(const Action&)>& copy);
// Takes the record and its id out, both at once; the record taken (null where there was none), which
// holds its asset references until it is let go.
std::shared_ptr<const Action> actions_remove(const Actions& store, const json::Uuid& id);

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
