// Inside the widget handlers: what several bodies tell the front end and the savers.
#pragma once

#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/widgets/store/store.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace vortiq::widgets::detail {

// A framework event to every window; a failure is ignored.
void publish(std::string_view event, const nlohmann::json& value);
// "c::widgets::widget-list::post" with the ids of the editor's screen.
void publish_editor_list(const Widgets& store);
// Schedules the "current-profile" save.
void mark_profile_changed();
// Runs `job` behind the jobs queued for the same widget before it, so that one widget's edits (front-end
// and canvas puts, bounds updates, delete) take effect and reach the pages in the order they were queued.
// With a window, also behind what that window sent before (its profile switches above all). `where`: a
// worker for a job that only takes the store's locks, the blocking pool for one that may block (a "table2"
// switched off prints). Never blocks.
using hub::listeners::RunsOn;
void in_widget_order(const json::Uuid& id, std::function<void()> job, RunsOn where = RunsOn::workers);
void in_widget_and_window_order(std::string_view window, const json::Uuid& id, std::function<void()> job,
                                RunsOn where);

}  // namespace vortiq::widgets::detail
