// The current profile's widget store: the process-wide holder `CurrentWidgets` and the store
// operations every widget handler, the overlay namespace and the widget step use. The store itself
// (`Widgets`: every widget by id, each screen's order) is the record of records/widget; reads hand out
// copies by the copy rule, and no lock is held once an operation returns.
// Lock order: ScreenState, CurrentWidgets, a store's locks (records/widget), a widget's active flag.
#pragma once

#include "vortiq/json/uuid.hpp"
#include "vortiq/records/widget/widgets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::servers::socketio {
class Namespace;
}

namespace vortiq::widgets {

using records::widget::deserialize_widgets;
using records::widget::serialize_widgets;
using records::widget::Widget;
using records::widget::Widgets;
using records::widget::widgets_collect;
using records::widget::widgets_get;
using records::widget::widgets_ids_all;
using records::widget::widgets_ids_on_screen;
using records::widget::widgets_remove;
using records::widget::widgets_reorder;
using records::widget::widgets_replace;
using records::widget::widgets_store_new;
using records::widget::widgets_upsert;

// Writes the current profile's file at once; supplied by the profile store through widgets_init.
using ProfileWriter = std::function<void()>;

// The handles of the current store. Before the first widgets_init: an empty store of its own.
Widgets widgets_current();
// Publishes `store`, returning the handles held before (none the first time).
std::optional<Widgets> widgets_publish(const Widgets& store);
void widgets_set_profile_writer(ProfileWriter writer);

nlohmann::json uuid_list_json(const std::vector<json::Uuid>& ids);

// Emits "c::widgets::widget::<id>::post" with the widget to the front end; nothing for an unknown id.
void widgets_emit_widget(const Widgets& store, const json::Uuid& id);

// A widget the editor canvas sent ("widgets::widget::put"): replaces the stored one whole (fresh runtime
// data, no widget switched on, no list re-sent), goes to every other socket of `overlays`, to the front end,
// and marks the profile for saving. A widget the store does not hold is ignored. Blocking section.
void socket_widget_put_body(Widget widget, const servers::socketio::Namespace& overlays,
                            const std::string& sender);
// "widgets::save::post": writes the current profile at once (a pending debounced save still runs later).
void socket_save_body();

}  // namespace vortiq::widgets
