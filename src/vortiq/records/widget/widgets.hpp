// The widget list of a profile (`Widgets`): every widget by id, and the order of the widgets of each
// screen. Copies share both parts. Lock order: index, then order_index.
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
  struct OrderIndex {
    mutable std::shared_mutex lock;
    std::map<std::uint64_t, ordered_ids::OrderedIds> screens;  // a screen's list stays once made
  };
  struct Index {
    mutable std::shared_mutex lock;
    std::unordered_map<json::Uuid, Widget> widgets;
  };

  Widgets()
      : order_index_(std::make_shared<OrderIndex>()),
        index_(std::make_shared<Index>()),
        o_active_(std::make_shared<ActiveFlag>()) {}

  OrderIndex& order_index() const { return *order_index_; }
  Index& index() const { return *index_; }
  ActiveFlag& o_active() const { return *o_active_; }

 private:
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
  std::shared_lock index(store.index().lock);
  const auto& widgets = store.index().widgets;
  auto it = widgets.find(id);
  if (it == widgets.end()) return false;
  visit(std::as_const(it->second));
  return true;
}

}  // namespace vortiq::records::widget
