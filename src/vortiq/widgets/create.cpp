/*
 * Creates a widget from a JSON payload that names its type and may carry a set-up. The request is
 * parsed first, then an object with a free name is built and run through the ordinary widget
 * reader, so whatever that reader rejects never reaches the store. Once the widget is stored, the
 * lists, the created event and the active flag follow, and the profile save is scheduled last.
 */
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/widgets/detail.hpp"
#include "vortiq/widgets/screen/screen.hpp"
#include "vortiq/widgets/widgets.hpp"

#include <algorithm>
#include <cstdio>

namespace vortiq::widgets {

namespace window_events = hub::window_events;

namespace rw = records::widget;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kNewName = "New Widget";

struct CreateRequest {
  std::string type;
  std::optional<rw::StandaloneSetup> setup;
};

// [type, setup or null], exactly two elements.
std::optional<CreateRequest> read_create_request(std::string_view text) {
  auto value = records::payload::parse_json_value(text);
  if (!value || !value->is_array() || value->size() != 2) return std::nullopt;
  auto& elements = *value;
  if (!elements[0].is_string()) return std::nullopt;
  CreateRequest request{elements[0].get<std::string>(), std::nullopt};
  if (!elements[1].is_null()) {
    auto setup = json::from_value(std::move(elements[1]), rw::deserialize_standalone_setup);
    if (!setup) return std::nullopt;
    request.setup = std::move(*setup);
  }
  return request;
}

}  // namespace

// Tries the bare name first, then numbers from 1 upwards until one is free: with "New Widget" and
// "New Widget 1" taken, the result is "New Widget 2". A gap left by a deleted widget is filled
// again.
std::string widget_new_name(const std::vector<Widget>& widgets) {
  const auto taken = [&widgets](const std::string& name) {
    return std::any_of(widgets.begin(), widgets.end(),
                       [&name](const Widget& w) { return rw::widget_name(w) == name; });
  };
  std::string candidate(kNewName);
  for (std::uint64_t n = 1; taken(candidate); ++n)
    candidate = std::string(kNewName) + " " + std::to_string(n);
  return candidate;
}

void widget_create_handler(std::string_view text) {
  auto request = read_create_request(text);
  if (!request) return;
  const Widgets store = widgets_current();
  Json object = Json::object();
  object["name"] = widget_new_name(widgets_collect(store));
  object["type"] = request->type;
  if (request->setup) rw::json_put_standalone_setup(object, "setup", *request->setup);
  auto read = rw::deserialize_widget_value(std::move(object));
  if (!read) {
    diag::out(read.error().text());
    return;
  }
  Widget widget = std::move(*read);
  const std::uint64_t screen = screen::current_screen();
  std::visit([screen](auto& w) { w.screen = screen; }, widget);
  // Taken before the widget is moved into the store; the event and the lookup further down still
  // need it.
  const json::Uuid id = rw::widget_id(widget);
  widgets_upsert(store, std::move(widget));
  detail::publish_editor_list(store);
  screen::emit_widget_list(std::nullopt);
  detail::publish(window_events::widgets::kCreated, id.to_string());
  // Looked up again because the local widget was moved away; if it has left the store meanwhile,
  // nothing is activated.
  if (auto stored = widgets_get(widgets_current(), id)) widget_set_active(*stored, true);
  detail::mark_profile_changed();
}

}  // namespace vortiq::widgets
