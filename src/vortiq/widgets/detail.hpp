// Inside the widget handlers: what several bodies tell the front end and the savers.
#pragma once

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
// Runs `job` on a worker of the runtime behind the jobs queued for the same widget before it, so that one
// widget's edits (bounds updates, delete) take effect and reach the pages in the order they were queued.
// Never blocks; the job must not block either.
void in_widget_order(const json::Uuid& id, std::function<void()> job);
// The store's part of a delete (removal and lists), which never waits: the widget removed, to be switched
// off and saved, or none when the store did not hold it.
std::optional<Widget> remove_and_publish(const json::Uuid& id);

}  // namespace vortiq::widgets::detail
