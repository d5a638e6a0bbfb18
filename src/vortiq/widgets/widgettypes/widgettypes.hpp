// The ten widget types: each one's runtime record (`ExecutionData`), its reaction to a widget action
// and the data an overlay page draws it from. A reaction reads the action's `event` and the execution's
// event and item objects, changes the runtime record under the widget's lock (held, first come first
// served, until the payload is built) and returns the "execute" payload, or none when the pages are told
// nothing. No reaction reports an error: bad keys fall back to defaults or give no payload.
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/records/live_event/live_event.hpp"
#include "vortiq/records/widget/widget.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace vortiq::widgets::widgettypes {

namespace rw = records::widget;
namespace payload_key = records::live_event::payload_key;  // what a reaction reads of a live event
using Json = nlohmann::json;
using actions::executor::steps::RunContext;

// What reactions reach outside the widget.
struct ReactionEnv {
  // Wall clock, milliseconds since the Unix epoch.
  std::function<std::uint64_t()> now_ms;
  // Starts the action with that id, when the current action store holds it, as a top-level execution
  // with `count` and the given event and item objects; does not wait for it.
  std::function<void(const json::Uuid& action, std::uint64_t count, const RunContext& run)> start_action;
};

// The system clock and the process-wide action store and executor.
ReactionEnv default_reaction_env();
std::uint64_t system_now_ms();

// Reading rules shared by the reactions. A value that is not an object has no keys.
std::optional<std::string_view> read_text(const Json& object, std::string_view key);
// An integer 0 to 2^64 - 1 written without fraction or exponent (5.0, -3 and "5" do not read).
std::optional<std::uint64_t> read_unsigned(const Json& object, std::string_view key);
// Any JSON number as a double.
std::optional<double> read_number(const Json& object, std::string_view key);
// "duration" in seconds (whole or fractional, rounded to the millisecond) as milliseconds, saturating; 1000
// when absent, negative or not a number.
std::uint64_t read_duration_ms(const Json& event);
// Saturating unsigned arithmetic.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b);

namespace bestgift {
using ExecutionData = rw::BestGiftData;
ExecutionData best_gift_data_clone(const ExecutionData& d);
rt::Task<std::optional<Json>> apply(const rw::BestGiftWidget& w, Json event, RunContext run, ReactionEnv env);
rt::Task<Json> setup_data(const rw::BestGiftWidget& w);
}  // namespace bestgift

namespace gameoverlay {
using ExecutionData = rw::GameOverlayData;
rt::Task<std::optional<Json>> apply(const rw::GameOverlayWidget& w, RunContext run);
rt::Task<Json> setup_data(const rw::GameOverlayWidget& w);
}  // namespace gameoverlay

namespace goal {
using ExecutionData = rw::GoalData;
// {"amount": progress of `selected` (0.0 when absent), "selected": ...}; the caller holds the lock.
Json goal_data_json(const ExecutionData& d);
// A double as an unsigned count of points: truncated, negative and NaN give 0, too large the maximum.
std::uint64_t points_as_unsigned(double value);
rt::Task<std::optional<Json>> apply(const rw::GoalWidget& w, Json event, RunContext run, ReactionEnv env);
rt::Task<Json> setup_data(const rw::GoalWidget& w);
}  // namespace goal

namespace image {
using ExecutionData = rw::DisplayData;
std::optional<Json> apply(const Json& event);
}  // namespace image

namespace text {
using ExecutionData = rw::DisplayData;
// Placeholders are filled from the event object first, then the item object.
std::optional<Json> apply(const Json& event, const RunContext& run);
}  // namespace text

namespace video {
using ExecutionData = rw::EmptyData;
std::optional<Json> apply(Json event);  // the event itself, whatever it is
}  // namespace video

namespace table {
using ExecutionData = rw::EmptyData;
std::optional<Json> apply();  // always {}
}  // namespace table

namespace table2 {
using ExecutionData = rw::Table2Data;
std::optional<Json> apply();  // never a payload: rows are sent as set-up data
}  // namespace table2

namespace timer {
using ExecutionData = rw::TimerData;
rt::Task<std::optional<Json>> apply(const rw::TimerWidget& w, Json event, ReactionEnv env);
rt::Task<Json> setup_data(const rw::TimerWidget& w);
}  // namespace timer

namespace x1 {
using ExecutionData = rw::X1Data;
// The two-player view: {"players": the first two, "giftUrl": string or null}; the caller holds the lock.
Json x1_data_json(const ExecutionData& d);
// The reaction on data the caller has locked ("set" or "clear"); none for any other operation.
std::optional<Json> apply_locked(ExecutionData& d, std::string_view operation, const Json& event_object);
rt::Task<std::optional<Json>> apply(const rw::X1Widget& w, Json event, RunContext run);
rt::Task<Json> setup_data(const rw::X1Widget& w);
}  // namespace x1

}  // namespace vortiq::widgets::widgettypes
