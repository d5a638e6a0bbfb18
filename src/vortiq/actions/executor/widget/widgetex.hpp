// The widget step: applies its event to its target widget and sends the result to the overlay pages
// ("execute" on "/widgets"), waiting for their acknowledgements; a stop sends "stop" for the same
// execution and goes on waiting.
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/rt/id_pool.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::widget {

namespace socketio = servers::socketio;

inline constexpr std::string_view kNamespace = "/widgets";
// How long one overlay may take to acknowledge an "execute"; a disconnect counts as its acknowledgement.
inline constexpr std::chrono::milliseconds kAckLimit{5000};

struct Applied {
  bool found = false;                  // the target is a widget of the current profile
  std::optional<nlohmann::json> data;  // what to send to the overlays; none: nothing to send
  // The widget's turn, held until its "execute" is queued: pages get a widget's states in the order they
  // were made, also when executions overlap.
  std::shared_ptr<void> turn;
  std::string why_nothing;  // with no data: why, for the execution's log
};

// What the step needs of the widget store and the overlay server.
class WidgetHost {
 public:
  virtual ~WidgetHost() = default;
  // Looks the target up among the current profile's widgets and applies the event to it, updating its
  // runtime state. The event is the step's own, which outlives the call: it is read, not copied.
  virtual rt::Task<Applied> apply_action(const json::Uuid& target, const nlohmann::json& event,
                                         const steps::RunContext& run) = 0;
  // The "/widgets" namespace, once it is registered.
  virtual std::optional<socketio::Namespace> overlays() = 0;
};

struct WidgetStepContext {
  WidgetHost& host;
  rt::IdPool& ids;  // the widget execution ids
  std::chrono::milliseconds ack_limit = kAckLimit;
  // A line of the execution's log; none given: a whole line on standard output.
  std::function<void(const std::string&)> print;
};

rt::Task<void> widget_step(const records::action::WidgetAction& step, const steps::RunContext& run,
                           steps::ControlChannel control, WidgetStepContext context);

// Tells every overlay to stop the execution; not acknowledged, the outcome ignored.
void widget_step_stop(const socketio::Namespace& overlays, std::uint64_t execution);

}  // namespace vortiq::actions::executor::widget
