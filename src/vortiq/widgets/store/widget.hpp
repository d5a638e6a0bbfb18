// Operations on one widget: the copy rule, the reaction to a widget action, the data an overlay page
// draws it from, and the stored assets its set-up names.
#pragma once

#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace vortiq::widgets {

using records::widget::Widget;
using widgettypes::Json;
using widgettypes::ReactionEnv;
using widgettypes::RunContext;

// Deep copy of the stored fields; the runtime record and the active flag are shared with `widget`.
Widget widget_clone(const Widget& widget);
// When both are of one type, `target` gives up its runtime record and active flag and shares those of
// `source`; otherwise nothing changes.
void widget_runtime_clone(Widget& target, const Widget& source);
// True when both hold one runtime record (one is a copy of the other, or took its runtime over).
bool widget_shares_runtime(const Widget& a, const Widget& b);

// The widget step's reaction: changes the widget's runtime record and gives the "execute" payload, or none.
rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run, ReactionEnv env);
rt::Task<std::optional<Json>> widget_apply_action(Json event, Widget widget, RunContext run);
// Whether the reaction of a widget of `type` reads its record; where it does not, the reaction is
// widget_apply_action_of_type and the record need not be copied for it.
bool widget_reaction_reads_record(records::widget::WidgetType type);
std::optional<Json> widget_apply_action_of_type(records::widget::WidgetType type, const Json& event,
                                                const RunContext& run);
// Why the reaction of a widget of `type` to `event` gave nothing to send, for the execution's log.
std::string widget_nothing_sent_reason(records::widget::WidgetType type, const Json& event);

// The "setup" data of the widget, read under its lock without change. A trigger table's rows are built
// from the current trigger list and action store on the blocking pool.
rt::Task<Json> widget_setup_data(Widget widget);

// Adds the hash of every stored asset the widget's set-up names (each once).
void widget_asset_hashes(const records::widget::AssetMap& assets, std::set<std::string>& hashes);
void widget_asset_hashes(const Widget& widget, std::set<std::string>& hashes);

}  // namespace vortiq::widgets
