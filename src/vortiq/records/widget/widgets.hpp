// The widget list of a profile (`Widgets`): every widget by id, and the order of the widgets of each
// screen. Copies share both parts, whose locks are this record's own. The operations here block on the
// locks: call them from blocking threads.
#pragma once

#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/records/ordered_ids/ordered_ids.hpp"
#include "vortiq/records/widget/widget.hpp"

namespace vortiq::records::widget {

class Widgets {
 public:
  Widgets()
      : order_index_(std::make_shared<OrderIndex>()),
        index_(std::make_shared<Index>()),
        o_active_(std::make_shared<ActiveFlag>()) {}

  ActiveFlag& o_active() const { return *o_active_; }
  // Whether the two are handles to one list.
  bool shares_list_with(const Widgets& other) const { return index_ == other.index_; }

  // Every screen's list of ids, in order, read at once (a list emptied stays): for checks.
  std::map<std::uint64_t, std::vector<json::Uuid>> screens() const;

 private:
  // Lock order: index, then order_index; neither is held across a call into another store.
  struct OrderIndex {
    mutable std::shared_mutex lock;
    std::map<std::uint64_t, ordered_ids::OrderedIds> screens;  // a screen's list stays once made
  };
  struct Index {
    mutable std::shared_mutex lock;
    std::unordered_map<json::Uuid, Widget> widgets;
  };
  std::optional<Widget> store(Widget widget, bool only_where_held) const;
  friend std::optional<Widget> widgets_upsert(const Widgets& store, Widget widget);
  friend std::optional<Widget> widgets_replace(const Widgets& store, Widget widget);
  friend std::optional<Widget> widgets_get(const Widgets& store, const json::Uuid& id);
  template <class Visit>
  friend bool widgets_visit(const Widgets& store, const json::Uuid& id, Visit&& visit);
  friend std::vector<Widget> widgets_collect(const Widgets& store);
  friend std::optional<Widget> widgets_remove(const Widgets& store, const json::Uuid& id);
  friend bool widgets_reorder(const Widgets& store, std::uint64_t screen, std::uint64_t from,
                              std::uint64_t to);
  friend std::vector<json::Uuid> widgets_ids_on_screen(const Widgets& store, std::uint64_t screen);
  friend std::vector<json::Uuid> widgets_ids_all(const Widgets& store);

  std::shared_ptr<OrderIndex> order_index_;
  std::shared_ptr<Index> index_;
  std::shared_ptr<ActiveFlag> o_active_;
};

Widgets widgets_store_new();

// A new widget goes to the end of its screen's list; a known one keeps its place on the same screen and
// goes to the end of the new screen's list when its screen changed. Returns the widget replaced.
std::optional<Widget> widgets_upsert(const Widgets& store, Widget widget);
// widgets_upsert for a widget the store still holds: where it holds none (deleted meanwhile), nothing is
// stored and none is returned. An edit that read the widget before cannot bring it back.
std::optional<Widget> widgets_replace(const Widgets& store, Widget widget);
std::optional<Widget> widgets_get(const Widgets& store, const json::Uuid& id);
// Calls `visit` with the widget of `id` where the store holds it, under the store's read lock, so that
// what only reads a part of it need not copy it whole; false where there is none.
template <class Visit>
bool widgets_visit(const Widgets& store, const json::Uuid& id, Visit&& visit);
// Copies of every widget, grouped by screen (ascending), each screen in its order.
std::vector<Widget> widgets_collect(const Widgets& store);
// Takes the widget out, and its id out of its screen's list (the list itself stays); the widget taken.
std::optional<Widget> widgets_remove(const Widgets& store, const json::Uuid& id);
// Moves the id at `from` to `to` within the screen's list (OrderedIds::move); false (nothing moved) when
// either is out of range or the screen has no list.
bool widgets_reorder(const Widgets& store, std::uint64_t screen, std::uint64_t from, std::uint64_t to);
// The screen's ids in order; empty for a screen without a list.
std::vector<json::Uuid> widgets_ids_on_screen(const Widgets& store, std::uint64_t screen);
// Every id of every screen's list: screens ascending, each in its order.
std::vector<json::Uuid> widgets_ids_all(const Widgets& store);

// The profile's "widgets": an array of widget values; the first that fails to write fails the list.
json::Result<nlohmann::json> serialize_widgets(const Widgets& store);
json::Status json_put_widgets(nlohmann::json& obj, std::string_view key, const Widgets& store);
// The stored form of the list, as serialize_widgets's value prints (each widget through its value: they are
// few); fails where it does.
json::Status write_stored_widgets(json::TextWriter& w, const Widgets& store);
// A stored list: an element that is no Widget is skipped with "Erro ao desserializar Widget: <message>" on
// `err`. Only a value that is no array fails.
json::Result<Widgets> deserialize_widgets(json::Reader& r, std::ostream& err = diag::err_stream());

template <class Visit>
bool widgets_visit(const Widgets& store, const json::Uuid& id, Visit&& visit) {
  std::shared_lock index(store.index_->lock);
  const auto& widgets = store.index_->widgets;
  auto it = widgets.find(id);
  if (it == widgets.end()) return false;
  visit(std::as_const(it->second));
  return true;
}

}  // namespace vortiq::records::widget
