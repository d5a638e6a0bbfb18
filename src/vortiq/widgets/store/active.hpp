// A widget's active flag. Only "table2" widgets work in the background while on: each keeps its rows in
// step with the triggers and actions through a subscription to "actions::changed" and
// "triggers::changed" (100 ms) that refreshes its set-up on the overlay pages.
#pragma once

#include "vortiq/json/uuid.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/records/widget/widgets.hpp"

#include <chrono>
#include <functional>
#include <optional>

namespace vortiq::widgets {

inline constexpr std::chrono::milliseconds kTableRefreshDelay{100};

// What a subscribed "table2" widget does after a change signal: send its set-up again.
using TableRefresh = std::function<void(const json::Uuid& widget)>;
void widgets_set_table_refresh(TableRefresh refresh);

// Stores the flag. For "table2", off to on subscribes the refresh and on to off prints "table turn off"
// and removes it. Both happen in place, in the order of the switches, so a widget switched off and at once
// on again ends with exactly one subscription.
void widget_set_active(const records::widget::Widget& widget, bool active);
void table2_set_active(const records::widget::Table2Widget& widget, bool active);
bool widget_active_get(const records::widget::Widget& widget);
// The subscription a "table2" widget holds now, if any.
std::optional<misc::debouncer::EntryId> table2_subscription(const records::widget::Table2Widget& widget);

// Switches off the "table2" widgets of `store` (a store that stops being current, a deleted profile).
void widgets_stop_type_tasks(const records::widget::Widgets& store);

}  // namespace vortiq::widgets
