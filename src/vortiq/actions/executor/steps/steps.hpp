// What a leaf of an instruction tree is handed, and the table of step executors the runner calls.
#pragma once

#include "vortiq/actions/executor/control/control.hpp"
#include "vortiq/records/action/instruction.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace vortiq::actions::executor::steps {

using control::ControlChannel;
namespace action = records::action;

using SharedJson = std::shared_ptr<const nlohmann::json>;

// The read-only context of one execution, shared by every node and step it runs. Both are JSON objects.
struct RunContext {
  SharedJson payload;  // the event that started the execution
  SharedJson item;     // the trigger's item object
};

// A context with empty objects (an execution nobody's event started).
RunContext empty_run_context();
// An empty JSON object shared by every context that has one. It is never destroyed (executions may still
// read it while the process exits) and its handles count nothing, so copying one costs no atomic update.
SharedJson empty_object();

// One operation per leaf kind. Each runs one step to its end and never fails towards the action: problems
// end the step, at most with a report. A step that waits watches `control` (its own channel) and ends
// early once it is stopped. The records outlive the call.
class StepExecutors {
 public:
  virtual ~StepExecutors() = default;

  virtual rt::Task<void> command(const action::CommandAction& step, const RunContext& run,
                                 ControlChannel control);
  virtual rt::Task<void> sound(const action::SoundAction& step, const RunContext& run,
                               ControlChannel control);
  virtual rt::Task<void> keyboard(const action::KeyboardAction& step, const RunContext& run,
                                  ControlChannel control);
  virtual rt::Task<void> widget(const action::WidgetAction& step, const RunContext& run,
                                ControlChannel control);
  virtual rt::Task<void> webhook(const action::WebhookAction& step, const RunContext& run,
                                 ControlChannel control);
  // A delay reads nothing of `run`: an execution waiting in its last delays hands them empty objects, having
  // let go of its event (see run_root).
  virtual rt::Task<void> delay(double seconds, const RunContext& run, ControlChannel control);
};

// Waits `seconds` (negative or not a number: not at all; beyond the longest duration: the longest), or until
// `control` is stopped.
rt::Task<void> delay_step(double seconds, ControlChannel control);

}  // namespace vortiq::actions::executor::steps
