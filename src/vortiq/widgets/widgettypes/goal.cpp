/*
 * Keeps a goal's amounts by key and starts the configured actions when an add carries the selected
 * amount past further multiples of the first item's amount. Both entry points hold the record's
 * write lock until their result is built, so the amount they give matches the state they read or
 * changed.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <cmath>
#include <limits>

namespace vortiq::widgets::widgettypes::goal {

Json goal_data_json(const ExecutionData& d) {
  auto it = d.items.find(d.selected);
  // A selected key without an entry reads as 0 and is not inserted, so drawing leaves the record
  // unchanged.
  const double amount = it == d.items.end() ? 0.0 : it->second;
  return Json{{"amount", amount}, {"selected", d.selected}};
}

std::uint64_t points_as_unsigned(double value) {
  if (std::isnan(value) || value <= 0.0) return 0;
  // 2^64 is exactly representable; anything from there up saturates.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

rt::Task<std::optional<Json>> apply(const rw::GoalWidget& w, Json event, RunContext run, ReactionEnv env) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  auto& d = cell->data;
  const std::string_view target = read_text(event, "target").value_or("0");
  if (target != d.selected) co_return std::nullopt;
  // The entry exists from here on, whatever the operation turns out to be.
  double& entry = d.items.try_emplace(d.selected, 0.0).first->second;
  const std::string_view operation = read_text(event, "operation").value_or("add");
  const double points = read_number(event, "points").value_or(1.0);
  if (operation == "set") {
    // A set starts no action, however far it jumps; later adds count steps from the new value.
    entry = points;
  } else if (operation == "add") {
    const double old = entry;
    entry = old + points;
    const auto& items = w.setup.settings.items;
    if (!items.empty()) {
      // A step below 1 would make every point a completed goal (or divide by zero): it starts nothing.
      const std::uint64_t step = points_as_unsigned(items.front().amount);
      if (step > 0) {
        // Whole steps are compared: with a step of 100, going from 90 to 310 gives 0 and 3, so
        // each action starts with count 3. From 150 to 190 both are 1 and nothing starts.
        const std::uint64_t done_before = points_as_unsigned(old) / step;
        const std::uint64_t done_now = points_as_unsigned(entry) / step;
        if (done_now > done_before) {
          for (const auto& action : w.setup.settings.target)
            env.start_action(action, done_now - done_before, run);
        }
      }
    }
  }
  co_return goal_data_json(d);
}

rt::Task<Json> setup_data(const rw::GoalWidget& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return goal_data_json(cell->data);
}

}  // namespace vortiq::widgets::widgettypes::goal
