// The widget store's life with the front end and the overlay pages: making a store current, the eight
// front-end widget events (create, put, duplicate, delete, reorder, lists, one widget), the bounds
// command, and the active switch through which "table2" widgets keep their rows in step with the
// triggers and actions. Handlers are given the event's payload text and run on the blocking pool (the
// put and the delete in their widget's turn instead); a payload that does not read changes nothing and is
// answered by nothing.
#pragma once

#include "vortiq/widgets/store/active.hpp"
#include "vortiq/widgets/store/store.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"

namespace vortiq::widgets {

struct WidgetsInitOptions {
  ProfileWriter write_current_profile;  // "widgets::save::post"; nothing is written while empty
};

// Makes `store` current. The first call registers the eight widget events on APP_HANDLE, then the screen
// events and the "/widgets" namespace; a later call (a profile switch) switches the old store's "table2"
// widgets off and sends every overlay page its new list. Both then switch the new store's "table2" widgets
// on.
void widgets_init(Widgets store, WidgetsInitOptions options = {});
// The ids of the editor's current screen.
std::vector<json::Uuid> widgets_ids_on_editor_screen(const Widgets& store);

// Front-end events.
void widget_list_get_handler(std::string_view payload);   // "s::widgets::widget-list::get": null
void widget_list_all_handler(std::string_view payload);   // "s::widgets::widget-list-all::get": null
void widgets_order_handler(std::string_view payload);     // "widgets::order::post": [from, to]
void widget_duplicate_handler(std::string_view payload);  // "widgets::widget::duplicate::post": id
void widget_get_handler(std::string_view payload);        // "s::widgets::widget::get": id
// "widgets::widget::put": a widget. The whole put on the caller's thread; the event's listener runs it in
// the widget's turn, as the delete's does.
void widget_put_handler(std::string_view payload);
void widget_create_handler(std::string_view payload);  // "widgets::widget::post": [type, setup or null]
// "widgets::widget::delete": id. The whole delete on the caller's thread; the event's listener runs it in
// the widget's turn among its other edits (puts, canvas puts, bounds updates) in the order they arrived.
void widget_delete_handler(std::string_view payload);

// The next free name: "New Widget", then "New Widget 1", "New Widget 2"... (the first not taken).
std::string widget_new_name(const std::vector<Widget>& widgets);

// Command widgets_widget_get: the widget's JSON form, or null.
nlohmann::json widgets_widget_get(const json::Uuid& id);
// Command widgets_widget_update_bounds: merges `updates` (an object) into the widget's bounds. An unknown
// id changes nothing and succeeds; merged bounds that do not read are an error and change nothing.
expected<void, std::string> widgets_update_bounds(const json::Uuid& id, const nlohmann::json& updates);
// widgets_update_bounds behind the edits of the same widget queued before (puts, bounds updates,
// deletes) and behind what the calling window sent before (a profile switch, say): one widget's edits are
// stored, and reach the front end and the pages, in the order they were queued; an update queued behind
// the widget's delete changes and sends nothing. `done` gets the outcome, on a worker of the runtime.
// Never blocks.
void widgets_update_bounds_in_order(std::string_view window, const json::Uuid& id, nlohmann::json updates,
                                    std::function<void(expected<void, std::string>)> done);

}  // namespace vortiq::widgets
