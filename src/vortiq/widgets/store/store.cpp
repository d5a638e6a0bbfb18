#include "vortiq/widgets/store/store.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/current_store.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/servers/socketio/server.hpp"
#include "vortiq/widgets/store/active.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace vortiq::widgets {

namespace window_events = hub::window_events;

namespace {

// CurrentWidgets: the handles of the current store, and how the current profile is written at once.
struct CurrentWidgets {
  hub::handles::CurrentStore<Widgets> store;
  const Widgets unpublished;  // an empty store of its own, current until the first widgets_init publishes one
  mutable std::shared_mutex writer_lock;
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
  if (auto store = current().store.get()) return std::move(*store);
  return current().unpublished;
}

std::optional<Widgets> widgets_publish(const Widgets& store) {
  return current().store.exchange(store);
}

void widgets_set_profile_writer(ProfileWriter writer) {
  std::unique_lock lock(current().writer_lock);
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
  hub::handles::publish(window_events::widgets::kWidgetPublished.with(id.to_string()), *value);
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
    std::shared_lock lock(current().writer_lock);
    writer = current().write_profile;
  }
  if (!writer) {
    diag::err("widgets::save::post: no profile store to write the current profile");
    return;
  }
  writer();
}

}  // namespace vortiq::widgets
