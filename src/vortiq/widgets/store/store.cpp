#include "vortiq/widgets/store/store.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/servers/socketio/server.hpp"
#include "vortiq/widgets/store/active.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace vortiq::widgets {

namespace {

// CurrentWidgets: the handles of the current store, and how the current profile is written at once.
struct CurrentWidgets {
  mutable std::shared_mutex lock;
  Widgets store;  // an empty store of its own until the first widgets_init publishes one
  bool published = false;
  ProfileWriter write_profile;
};

CurrentWidgets& current() {
  static CurrentWidgets holder;
  return holder;
}

std::optional<nlohmann::json> widget_value(const Widget& widget) {
  auto value = records::widget::serialize_widget(widget);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

Widgets widgets_current() {
  std::shared_lock lock(current().lock);
  return current().store;
}

std::optional<Widgets> widgets_publish(const Widgets& store) {
  std::unique_lock lock(current().lock);
  std::optional<Widgets> before;
  if (current().published) before = current().store;
  current().store = store;
  current().published = true;
  return before;
}

void widgets_set_profile_writer(ProfileWriter writer) {
  std::unique_lock lock(current().lock);
  current().write_profile = std::move(writer);
}

nlohmann::json uuid_list_json(const std::vector<json::Uuid>& ids) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

void widgets_emit_widget(const Widgets& store, const json::Uuid& id) {
  auto widget = widgets_get(store, id);
  if (!widget) return;
  auto value = widget_value(*widget);
  if (!value) return;
  hub::handles::publish("c::widgets::widget::" + id.to_string() + "::post", *value);
}

void socket_widget_put_body(Widget widget, const servers::socketio::Namespace& overlays,
                            const std::string& sender) {
  const Widgets store = widgets_current();
  const json::Uuid id = records::widget::widget_id(widget);
  auto before = widgets_get(store, id);
  if (!before) return;  // a socket never adds a widget
  // Dragging a widget on the canvas must not reset its progress, deadline or ranking: the runtime record
  // stays when neither screen nor type changed.
  if (records::widget::widget_screen(*before) == records::widget::widget_screen(widget)) {
    widget_runtime_clone(widget, *before);
  }
  auto value = widget_value(widget);
  auto previous = widgets_replace(store, widget);
  if (!previous) return;  // deleted since it was read: a socket never brings a widget back
  if (!widget_shares_runtime(*previous, widget)) {
    // The replaced widget stops its background work; the new one takes over its state of activity.
    const bool was_active = widget_active_get(*previous);
    widget_set_active(*previous, false);
    if (was_active) widget_set_active(widget, true);
  }
  if (value)
    (void)overlays.emit(servers::socketio::Targets::except(sender), "widgets::widget::put", {*value});
  widgets_emit_widget(store, id);
  misc::debouncer::debounce("current-profile");
}

void socket_save_body() {
  ProfileWriter writer;
  {
    std::shared_lock lock(current().lock);
    writer = current().write_profile;
  }
  if (!writer) {
    diag::err("widgets::save::post: no profile store to write the current profile");
    return;
  }
  writer();
}

}  // namespace vortiq::widgets
