// Inside the widget handlers: what several bodies tell the front end and the savers.
#pragma once

#include "vortiq/widgets/store/store.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace vortiq::widgets::detail {

// A framework event to every window; a failure is ignored.
void publish(std::string_view event, const nlohmann::json& value);
// "c::widgets::widget-list::post" with the ids of the editor's screen.
void publish_editor_list(const Widgets& store);
// Schedules the "current-profile" save.
void mark_profile_changed();

}  // namespace vortiq::widgets::detail
