#include "vortiq/widgets/widgets.hpp"

#include "vortiq/widgets/detail.hpp"

#include "vortiq/hub/handles/current_store.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/screen/screen.hpp"

namespace vortiq::widgets {

namespace window_events = hub::window_events;

namespace rw = records::widget;
namespace payload = records::payload;
using Json = nlohmann::json;

namespace detail {

void publish(std::string_view event, const Json& value) {
  hub::handles::publish(event, value);
}

void publish_editor_list(const Widgets& store) {
  publish(window_events::widgets::kWidgetListPublished, uuid_list_json(widgets_ids_on_editor_screen(store)));
}

void mark_profile_changed() {
  misc::debouncer::debounce("current-profile");
}

namespace {
std::string widget_key(const json::Uuid& id) {
  return "widget:" + id.to_string();
}
}  // namespace

void in_widget_order(const json::Uuid& id, std::function<void()> job, RunsOn where) {
  hub::listeners::in_order({widget_key(id)}, std::move(job), where);
}

void in_widget_and_window_order(std::string_view window, const json::Uuid& id, std::function<void()> job,
                                RunsOn where) {
  hub::listeners::in_window_order(window, {widget_key(id)}, std::move(job), where);
}

}  // namespace detail

namespace {

using detail::mark_profile_changed;
using detail::publish;
using detail::publish_editor_list;
constexpr auto kMayBlock = detail::RunsOn::blocking_pool;

void put_widget(Widget widget) {
  const Widgets store = widgets_current();
  const json::Uuid id = rw::widget_id(widget);
  // An edit on the same screen keeps progress, deadlines, rankings and the active flag.
  if (auto before = widgets_get(store, id);
      before && rw::widget_screen(*before) == rw::widget_screen(widget)) {
    widget_runtime_clone(widget, *before);
  }
  auto previous = widgets_upsert(store, widget);
  if (previous && !widget_shares_runtime(*previous, widget)) {
    // The replaced widget's runtime is dropped: its background work stops with it.
    widget_set_active(*previous, false);
  }
  if (previous && rw::widget_screen(*previous) != rw::widget_screen(widget)) {
    publish_editor_list(store);
    screen::emit_widget_list(std::nullopt);
  } else {
    widgets_emit_widget(store, id);
    screen::push_widget_put(widget);
  }
  widget_set_active(widget, true);
  mark_profile_changed();
}

void delete_widget(const json::Uuid& id) {
  const Widgets store = widgets_current();
  auto removed = widgets_remove(store, id);
  if (!removed) return;
  publish_editor_list(store);
  screen::emit_widget_list(std::nullopt);
  widget_set_active(*removed, false);
  mark_profile_changed();
}

screen::ScreenLinks screen_links() {
  screen::ScreenLinks links;
  links.ids_on_screen = [](std::uint64_t screen) { return widgets_ids_on_screen(widgets_current(), screen); };
  links.find_widget = [](const json::Uuid& id) { return widgets_get(widgets_current(), id); };
  links.setup_data = [](Widget widget) { return widget_setup_data(std::move(widget)); };
  // Queued as it arrives, so that a drag's puts are stored in the order sent.
  links.socket_widget_put = [](Widget widget, const screen::SocketId& sender) {
    const json::Uuid id = rw::widget_id(widget);
    detail::in_widget_order(
        id,
        [widget = std::move(widget), sender] {
          if (auto overlays = screen::widgets_namespace()) socket_widget_put_body(widget, *overlays, sender);
        },
        kMayBlock);
  };
  links.socket_save = [] { socket_save_body(); };
  return links;
}

void register_widget_listeners() {
  auto& app = hub::handles::app_handle();
  // The only one answered in the listener itself.
  app.listen(window_events::widgets::kWidgetListGet,
             [](const platform::framework::Event& event) { widget_list_get_handler(event.payload); });
  // Each in its window's order: an edit lands in the profile that was current when it was sent.
  const auto blocking = [&app](std::string_view name, void (*body)(std::string_view)) {
    hub::listeners::listen_in_window_order(
        app, name, [body](const platform::framework::Event& event) { body(event.payload); });
  };
  blocking(window_events::widgets::kWidgetListAllGet, widget_list_all_handler);
  blocking(window_events::widgets::kOrderPost, widgets_order_handler);
  blocking(window_events::widgets::kWidgetDuplicatePost, widget_duplicate_handler);
  blocking(window_events::widgets::kWidgetGet, widget_get_handler);
  // The put and the delete take their turn among the widget's other edits, in the order they arrive, and
  // in their window's: a put sent before a delete cannot bring the widget back, nor a delete overtake the
  // updates before it, and neither lands in a profile switched to or from after it was sent.
  app.listen(window_events::widgets::kWidgetPut, [](const platform::framework::Event& event) {
    auto read = rw::deserialize_widget_text(event.payload);
    if (!read) return;
    const json::Uuid id = rw::widget_id(*read);
    detail::in_widget_and_window_order(
        event.source_window, id, [widget = std::move(*read)] { put_widget(widget); }, kMayBlock);
  });
  blocking(window_events::widgets::kWidgetPost, widget_create_handler);
  app.listen(window_events::widgets::kWidgetDelete, [](const platform::framework::Event& event) {
    auto id = payload::parse_json_uuid(event.payload);
    if (!id) return;
    detail::in_widget_and_window_order(
        event.source_window, *id, [id = *id] { delete_widget(id); }, kMayBlock);
  });
}

void switch_tables_on(const Widgets& store) {
  for (const auto& widget : widgets_collect(store)) {
    if (const auto* table = std::get_if<rw::Table2Widget>(&widget)) table2_set_active(*table, true);
  }
}

void with_id(Widget& widget, const json::Uuid& id) {
  std::visit([&id](auto& w) { w.id = id; }, widget);
}

}  // namespace

std::vector<json::Uuid> widgets_ids_on_editor_screen(const Widgets& store) {
  return widgets_ids_on_screen(store, screen::current_screen());
}

void widgets_init(Widgets store, WidgetsInitOptions options) {
  // The application whose events reach the store: the first call of its run registers them.
  static hub::handles::AppRegistration registration;
  registration.enter([&](platform::framework::App&, bool first) {
    if (options.write_current_profile) widgets_set_profile_writer(std::move(options.write_current_profile));
    auto before = widgets_publish(store);
    if (before) widgets_stop_type_tasks(*before);
    if (first) {
      widgets_set_table_refresh([](const json::Uuid& id) { screen::table2_refresh(id); });
      register_widget_listeners();
      screen::register_screen_listeners(screen_links());
    } else {
      screen::emit_widget_list(std::nullopt);
    }
  });
  switch_tables_on(store);
}

void widget_list_get_handler(std::string_view text) {
  if (!payload::parse_json_unit(text)) return;
  publish_editor_list(widgets_current());
}

void widget_list_all_handler(std::string_view text) {
  if (!payload::parse_json_unit(text)) return;
  publish(window_events::widgets::kWidgetListAllPublished,
          uuid_list_json(widgets_ids_all(widgets_current())));
}

void widgets_order_handler(std::string_view text) {
  auto positions = payload::parse_json_index_pair(text);
  if (!positions) return;
  const Widgets store = widgets_current();
  // Lists and save follow whether or not anything moved.
  (void)widgets_reorder(store, screen::current_screen(), positions->first, positions->second);
  publish_editor_list(store);
  screen::emit_widget_list(std::nullopt);
  mark_profile_changed();
  misc::debouncer::debounce("widgets::changed");
}

void widget_delete_handler(std::string_view text) {
  if (auto id = payload::parse_json_uuid(text)) delete_widget(*id);
}

void widget_duplicate_handler(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  if (!id) return;
  const Widgets store = widgets_current();
  auto source = widgets_get(store, *id);
  if (!source) return;
  // The copy shares the source's runtime record and active flag.
  Widget copy = widget_clone(*source);
  const json::Uuid new_id = json::Uuid::new_v4();
  with_id(copy, new_id);
  widgets_upsert(store, std::move(copy));
  publish_editor_list(store);
  screen::emit_widget_list(std::nullopt);
  if (auto stored = widgets_get(widgets_current(), new_id)) widget_set_active(*stored, true);
  mark_profile_changed();
}

void widget_get_handler(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  if (!id) return;
  widgets_emit_widget(widgets_current(), *id);
}

void widget_put_handler(std::string_view text) {
  if (auto read = rw::deserialize_widget_text(text)) put_widget(std::move(*read));
}

Json widgets_widget_get(const json::Uuid& id) {
  auto widget = widgets_get(widgets_current(), id);
  if (!widget) return nullptr;
  auto value = rw::serialize_widget(*widget);
  return value ? std::move(*value) : Json(nullptr);
}

}  // namespace vortiq::widgets
