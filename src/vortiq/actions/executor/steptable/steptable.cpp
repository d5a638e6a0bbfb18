/*
 * Routes each overridden leaf step to its module, adding what that module needs from the options
 * or the table's own state. The key simulator is the one resource built lazily: keys() opens it
 * under keys_mutex_, and release_held_keys() takes the same lock to end that. Delays are not
 * overridden and keep the base behaviour.
 */
#include "vortiq/actions/executor/steptable/steptable.hpp"

#include "vortiq/actions/executor/command/commandex.hpp"
#include "vortiq/actions/executor/keyboard/keyboardex.hpp"
#include "vortiq/actions/executor/sound/soundex.hpp"
#include "vortiq/actions/executor/webhook/webhookex.hpp"

#include <utility>

namespace vortiq::actions::executor::steptable {

namespace {
// Lets widget(), which is not a coroutine, return a task that finishes without work.
rt::Task<void> nothing() {
  co_return;
}
}  // namespace

StepTable::StepTable(StepTableOptions options) : options_(std::move(options)) {
  // command() dereferences this pointer unchecked, so a null one is replaced here.
  if (!options_.commands) options_.commands = command::commands_state();
}

std::function<void(const std::string&)> StepTable::log_for(std::string_view target) const {
  if (!options_.log) return {};
  // Copies the log function but only views `target`, whose text must outlive the result; the
  // kLogTarget constants do.
  return [log = options_.log, target](const std::string& line) { log(target, line); };
}

platform::input::KeySimulator* StepTable::keys() {
  std::lock_guard lock(keys_mutex_);
  if (!keys_ && !ended_) {
    if (auto opened = platform::input::KeySimulator::open()) {
      keys_.emplace(std::move(*opened));
      keys_->note_sent_keys_in(options_.sent_keys);
    } else if (!warned_no_keys_ && options_.warn_user) {
      // Two failed opens give one warning, yet both leave keys_ empty, so the next step tries
      // again.
      warned_no_keys_ = true;
      options_.warn_user(std::string(kNoKeysText));
    }
  }
  return keys_ ? &*keys_ : nullptr;
}

void StepTable::release_held_keys() {
  std::lock_guard lock(keys_mutex_);
  if (keys_) keys_->release_held();
  // Set under the lock: a racing keys() either opened earlier and was released above, or sees the
  // flag and opens nothing.
  ended_ = true;
}

rt::Task<void> StepTable::command(const steps::action::CommandAction& step, const steps::RunContext& run,
                                  steps::ControlChannel control) {
  return command::command_step(step, run, std::move(control), *options_.commands);
}

rt::Task<void> StepTable::sound(const steps::action::SoundAction& step, const steps::RunContext&,
                                steps::ControlChannel control) {
  auto log = log_for(sound::kLogTarget);
  co_await sound::sound_step(step, std::move(control), log);
}

rt::Task<void> StepTable::keyboard(const steps::action::KeyboardAction& step, const steps::RunContext&,
                                   steps::ControlChannel control) {
  auto log = log_for(keyboard::kLogTarget);
  auto* simulator = keys();
  co_await keyboard::keyboard_step(step, std::move(control), simulator, log);
}

rt::Task<void> StepTable::widget(const steps::action::WidgetAction& step, const steps::RunContext& run,
                                 steps::ControlChannel control) {
  if (!options_.widgets) return nothing();
  // The empty `print` sends the step's lines to standard output.
  return widget::widget_step(
      step, run, std::move(control),
      {.host = *options_.widgets, .ids = widget_ids_, .ack_limit = options_.widget_ack_limit, .print = {}});
}

rt::Task<void> StepTable::webhook(const steps::action::WebhookAction& step, const steps::RunContext& run,
                                  steps::ControlChannel) {
  return webhook::webhook_step(step, run);
}

}  // namespace vortiq::actions::executor::steptable
