/*
 * Moves a timer's deadline under the widget's write lock and returns the serialized timer data; an
 * operation other than "add" or "set" changes nothing but still returns it.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include <algorithm>

namespace vortiq::widgets::widgettypes::timer {

rt::Task<std::optional<Json>> apply(const rw::TimerWidget& w, Json event, ReactionEnv env) {
  const std::string operation(read_text(event, "operation").value_or("set"));
  const std::uint64_t duration = read_duration_ms(event);
  const std::uint64_t now = env.now_ms();  // before the wait for the lock
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  auto& deadline = cell->data.deadline;
  if (operation == "add") {
    // Time added to an expired timer counts from now: deadline 4000, now 10000 and duration 5000
    // give 15000, not 9000.
    deadline = saturating_add(std::max(deadline, now), duration);
  } else if (operation == "set") {
    deadline = saturating_add(now, duration);
  }
  co_return rw::serialize_timer_data(cell->data);
}

rt::Task<Json> setup_data(const rw::TimerWidget& w) {
  auto cell = w.execution_data;
  auto guard = co_await cell->lock.write();
  co_return rw::serialize_timer_data(cell->data);
}

}  // namespace vortiq::widgets::widgettypes::timer
