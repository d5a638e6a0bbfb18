// The step executors the program runs with: each leaf kind handed to its own module, with what those
// modules share for the executor's lifetime (the display connection for keys, the widget execution ids).
#pragma once

#include "vortiq/actions/executor/command/state.hpp"
#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/actions/executor/widget/widgetex.hpp"
#include "vortiq/platform/input/key_simulator.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::actions::executor::steptable {

struct StepTableOptions {
  std::shared_ptr<command::CommandsState> commands;  // the process-wide record when null
  // The widget store and overlay server; while there is none, widget steps end at once.
  std::shared_ptr<widget::WidgetHost> widgets;
  // Error-level log records of the steps, with their target; none installed: they are dropped.
  std::function<void(std::string_view target, const std::string& line)> log;
  std::chrono::milliseconds widget_ack_limit = widget::kAckLimit;
  // Tells the user, once, that key steps cannot press keys (no display to press them on).
  std::function<void(const std::string& text)> warn_user;
  // Where the key steps note the keys they send, for the input hook to tell them from the user's.
  std::shared_ptr<platform::input::SentKeys> sent_keys;
};

// The warning key steps give when there is no display.
inline constexpr std::string_view kNoKeysText =
    "Não é possível pressionar teclas. Sem tela, as etapas de teclas das ações não pressionam nada: abra o "
    "programa numa área de trabalho com tela.";

class StepTable : public steps::StepExecutors {
 public:
  explicit StepTable(StepTableOptions options);

  rt::Task<void> command(const steps::action::CommandAction& step, const steps::RunContext& run,
                         steps::ControlChannel control) override;
  rt::Task<void> sound(const steps::action::SoundAction& step, const steps::RunContext& run,
                       steps::ControlChannel control) override;
  rt::Task<void> keyboard(const steps::action::KeyboardAction& step, const steps::RunContext& run,
                          steps::ControlChannel control) override;
  rt::Task<void> widget(const steps::action::WidgetAction& step, const steps::RunContext& run,
                        steps::ControlChannel control) override;
  rt::Task<void> webhook(const steps::action::WebhookAction& step, const steps::RunContext& run,
                         steps::ControlChannel control) override;

  // The program is ending: every key the keyboard steps hold is let go, and none is pressed from now on.
  void release_held_keys();

 private:
  // The display connection, opened by the first keyboard step; a failed open is tried again next time.
  platform::input::KeySimulator* keys();
  std::function<void(const std::string&)> log_for(std::string_view target) const;

  StepTableOptions options_;
  std::mutex keys_mutex_;
  std::optional<platform::input::KeySimulator> keys_;
  bool ended_ = false;           // release_held_keys ran: no display connection is opened any more
  bool warned_no_keys_ = false;  // once per run: a gift storm must not stack a warning per step
  rt::IdPool widget_ids_;        // WidgetStepIds: empty when the executor starts
};

}  // namespace vortiq::actions::executor::steptable
