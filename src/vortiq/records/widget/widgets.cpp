/*
 * Keeps a profile's widgets in two structures with a lock each: an index from id to widget, and
 * per screen an ordered list of ids. Storing updates both under the index lock, taking the order
 * lock inside it, and collecting takes them in the same sequence, which any new operation holding
 * both must follow to avoid deadlock. Reordering and listing ids need the order lock alone.
 * Writing JSON works on collected copies, and reading a stored list feeds its elements through
 * widgets_upsert.
 */
#include "vortiq/records/widget/widgets.hpp"

#include <algorithm>

#include "vortiq/json/stored_list.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::records::widget {

Widgets widgets_store_new() {
  return Widgets();
}

// The look-up and the write under one hold of the index's lock, so that "only where held" cannot be
// overtaken by a removal.
std::optional<Widget> Widgets::store(Widget widget, bool only_where_held) const {
  std::unique_lock index(index_->lock);
  auto& widgets = index_->widgets;
  // Id and screen are read now because the widget is moved into the index at the end.
  const json::Uuid id = widget_id(widget);
  const std::uint64_t screen = widget_screen(widget);
  std::optional<Widget> old;
  if (auto it = widgets.find(id); it != widgets.end()) {
    // Moved out rather than copied, since the entry is erased next and the old widget is returned
    // to the caller.
    old = std::move(it->second);
    widgets.erase(it);
  } else if (only_where_held) {
    return std::nullopt;
  }
  // An unchanged screen skips the order list, which is how an edited widget keeps its place. With
  // screen 1 holding a, b, c, storing b with screen 2 leaves a, c and puts b at the end of screen
  // 2.
  if (!old || widget_screen(*old) != screen) {
    std::unique_lock order(order_index_->lock);
    auto& screens = order_index_->screens;
    if (old) {
      if (auto list = screens.find(widget_screen(*old)); list != screens.end()) list->second.remove(id);
    }
    // operator[] makes the list when this is the first widget on the screen.
    screens[screen].push_back(id);
  }
  // emplace would leave an existing entry as it was; it takes effect because any old one was
  // erased above.
  widgets.emplace(id, std::move(widget));
  return old;
}

std::optional<Widget> widgets_upsert(const Widgets& store, Widget widget) {
  return store.store(std::move(widget), false);
}

std::optional<Widget> widgets_replace(const Widgets& store, Widget widget) {
  return store.store(std::move(widget), true);
}

std::optional<Widget> widgets_get(const Widgets& store, const json::Uuid& id) {
  std::shared_lock index(store.index_->lock);
  const auto& widgets = store.index_->widgets;
  auto it = widgets.find(id);
  if (it == widgets.end()) return std::nullopt;
  // Returns a copy made under the lock; its runtime data and flag are still shared with the stored
  // widget.
  return it->second;
}

std::vector<Widget> widgets_collect(const Widgets& store) {
  std::shared_lock index(store.index_->lock);
  std::shared_lock order(store.order_index_->lock);
  const auto& widgets = store.index_->widgets;
  std::vector<Widget> out;
  out.reserve(widgets.size());
  // The map iterates screens in ascending order. An id whose widget is not in the index is passed
  // over, as happens while a removal has taken the widget but not yet its id.
  for (const auto& [screen, ids] : store.order_index_->screens)
    for (const auto& id : ids)
      if (auto it = widgets.find(id); it != widgets.end()) out.push_back(it->second);
  return out;
}

std::optional<Widget> widgets_remove(const Widgets& store, const json::Uuid& id) {
  std::optional<Widget> removed;
  {
    std::unique_lock index(store.index_->lock);
    auto& widgets = store.index_->widgets;
    auto it = widgets.find(id);
    if (it == widgets.end()) return std::nullopt;
    removed = std::move(it->second);
    widgets.erase(it);
  }
  std::unique_lock order(store.order_index_->lock);
  auto& screens = store.order_index_->screens;
  // The removed widget's own screen names the list to edit, so no other list is searched.
  if (auto list = screens.find(widget_screen(*removed)); list != screens.end()) {
    list->second.remove(id);  // the list itself stays
  }
  return removed;
}

bool widgets_reorder(const Widgets& store, std::uint64_t screen, std::uint64_t from, std::uint64_t to) {
  std::unique_lock order(store.order_index_->lock);
  auto& screens = store.order_index_->screens;
  auto list = screens.find(screen);
  // A screen without a list yields false before move is reached.
  return list != screens.end() && list->second.move(from, to);
}

std::vector<json::Uuid> widgets_ids_on_screen(const Widgets& store, std::uint64_t screen) {
  std::shared_lock order(store.order_index_->lock);
  const auto& screens = store.order_index_->screens;
  auto list = screens.find(screen);
  return list == screens.end() ? std::vector<json::Uuid>{} : list->second.ids();
}

std::vector<json::Uuid> widgets_ids_all(const Widgets& store) {
  std::shared_lock order(store.order_index_->lock);
  std::vector<json::Uuid> ids;
  for (const auto& [screen, list] : store.order_index_->screens)
    ids.insert(ids.end(), list.begin(), list.end());
  return ids;
}

std::map<std::uint64_t, std::vector<json::Uuid>> Widgets::screens() const {
  std::shared_lock order(order_index_->lock);
  std::map<std::uint64_t, std::vector<json::Uuid>> out;
  for (const auto& [screen, list] : order_index_->screens) out.emplace(screen, list.ids());
  return out;
}

json::Result<nlohmann::json> serialize_widgets(const Widgets& store) {
  nlohmann::json out = nlohmann::json::array();
  // The locks are released once the copies are made, so serialising does not hold up other users
  // of the store.
  for (const auto& w : widgets_collect(store)) {
    auto v = serialize_widget(w);
    if (!v) return json::fail(std::move(v).error());
    out.push_back(std::move(*v));
  }
  return out;
}

json::Status write_stored_widgets(json::TextWriter& w, const Widgets& store) {
  w.begin_array();
  for (const auto& widget : widgets_collect(store)) {
    auto v = serialize_widget(widget);
    // Returns with the array still open, so after a failure the text in the writer is incomplete.
    if (!v) return json::fail(std::move(v).error());
    w.value(*v);
  }
  w.end_array();
  return {};
}

json::Status json_put_widgets(nlohmann::json& obj, std::string_view key, const Widgets& store) {
  return json::json_put_value(obj, key, serialize_widgets(store));
}

json::Result<Widgets> deserialize_widgets(json::Reader& r, std::ostream& err) {
  Widgets store;
  // Upserting means a repeated id replaces the earlier widget: a, b, a on one screen ends as a, b
  // with the last a's content. Elements without an id get fresh ones and so stay separate.
  auto s = json::read_stored_list(
      r, "Widget", "Widgets", deserialize_widget, [&](Widget w) { widgets_upsert(store, std::move(w)); },
      err);
  if (!s) return json::fail(std::move(s).error());
  return store;
}

}  // namespace vortiq::records::widget
