#include "vortiq/widgets/detail.hpp"
#include "vortiq/widgets/screen/screen.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <utility>

namespace vortiq::widgets {

namespace rw = records::widget;
using Json = nlohmann::json;

void widgets_update_bounds_in_order(std::string_view window, const json::Uuid& id, Json updates,
                                    std::function<void(expected<void, std::string>)> done) {
  detail::in_widget_and_window_order(
      window, id,
      [id, updates = std::move(updates), done = std::move(done)] {
        done(widgets_update_bounds(id, updates));
      },
      detail::RunsOn::workers);
}

expected<void, std::string> widgets_update_bounds(const json::Uuid& id, const Json& updates) {
  const Widgets store = widgets_current();
  auto before = widgets_get(store, id);
  if (!before) return {};  // nothing to change, nothing to tell
  if (!updates.is_object()) return unexpected(std::string("the bounds updates are not an object"));
  auto value = rw::serialize_widget(*before);
  if (!value) return unexpected(value.error().text());
  auto& bounds = (*value)["bounds"];
  for (const auto& [key, entry] : updates.items()) bounds[key] = entry;
  // Unknown keys are ignored by the reader; a known key of the wrong kind fails it and changes nothing.
  auto read = rw::deserialize_widget_value(std::move(*value));
  if (!read) return unexpected(read.error().text());
  Widget widget = std::move(*read);
  widget_runtime_clone(widget, *before);
  auto replaced = widgets_replace(store, widget);
  if (!replaced) return {};  // deleted since it was read: it stays deleted, and nothing is told or saved
  if (rw::widget_screen(*replaced) != rw::widget_screen(widget)) {
    // Moved to another screen meanwhile: the lists tell everyone.
    detail::publish_editor_list(store);
    screen::emit_widget_list(std::nullopt);
  } else {
    widgets_emit_widget(store, id);
    screen::push_widget_put(widget);
  }
  widget_set_active(widget, true);
  detail::mark_profile_changed();
  return {};
}

}  // namespace vortiq::widgets
