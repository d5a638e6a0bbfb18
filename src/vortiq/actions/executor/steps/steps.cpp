#include "vortiq/actions/executor/steps/steps.hpp"

#include "vortiq/rt/runtime.hpp"

namespace vortiq::actions::executor::steps {

RunContext empty_run_context() {
  return {empty_object(), empty_object()};
}

SharedJson empty_object() {
  static const nlohmann::json* const empty = new const nlohmann::json(nlohmann::json::object());
  return SharedJson(SharedJson(), empty);  // owns nothing: the object is never destroyed
}

// The step kinds other than the delay have modules of their own that override these; the base table
// ends them at once.
rt::Task<void> StepExecutors::command(const action::CommandAction&, const RunContext&, ControlChannel) {
  co_return;
}
rt::Task<void> StepExecutors::sound(const action::SoundAction&, const RunContext&, ControlChannel) {
  co_return;
}
rt::Task<void> StepExecutors::keyboard(const action::KeyboardAction&, const RunContext&, ControlChannel) {
  co_return;
}
rt::Task<void> StepExecutors::widget(const action::WidgetAction&, const RunContext&, ControlChannel) {
  co_return;
}
rt::Task<void> StepExecutors::webhook(const action::WebhookAction&, const RunContext&, ControlChannel) {
  co_return;
}

rt::Task<void> StepExecutors::delay(double seconds, const RunContext&, ControlChannel control) {
  return delay_step(seconds, std::move(control));
}

// The sleep's own task, with no frame of its own around it.
rt::Task<void> delay_step(double seconds, ControlChannel control) {
  return control::sleep_unless_stopped(control::seconds_to_duration(seconds), std::move(control));
}

}  // namespace vortiq::actions::executor::steps
