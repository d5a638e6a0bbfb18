// Live events to actions: the in-process event bus that carries each "tiktok::event" batch to the
// executor, the subscriber that runs every object of a batch through the trigger list, and the start of
// the matched triggers' actions (also for hotkeys and donations).
//
// Batches are handled strictly one after another: the forwarding task holds the bus while its batch is
// evaluated and its executions are started. The executions themselves run on as tasks of their own.
#pragma once

#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/records/action/actions.hpp"
#include "vortiq/rt/async_mutex.hpp"
#include "vortiq/rt/task.hpp"
#include "vortiq/triggers/matcher/matcher.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vortiq::actions::executor::live {

using triggers::matcher::TriggerMatch;

// Event name to subscriptions, behind one FIFO lock: a publish waits for every callback before the next
// publish (or subscription) gets the bus.
//
// A published value travels as a shared, read-only JSON value: writing it out as text and reading it back
// on the other side (under the bus's lock) would cost each live batch two passes over its text for nothing.
class EventBus {
 public:
  using Value = std::shared_ptr<const nlohmann::json>;
  using Callback = std::function<rt::Task<void>(Value value)>;

  // Gives the subscription's id.
  rt::Task<std::string> subscribe(std::string name, Callback callback);
  rt::Task<void> unsubscribe(std::string name, std::string id);
  // Calls every subscriber of `name`, one after another, each with `value`.
  rt::Task<void> publish(std::string name, Value value);

 private:
  rt::AsyncMutex lock_;
  std::map<std::string, std::map<std::string, Callback>, std::less<>> subscriptions_;
};

// The process-wide bus, made on first use.
EventBus& event_bus();

// The bus carries the batches under the window event's own name.
inline constexpr std::string_view kLiveEventName = hub::window_events::tiktok::kEvent;

// Task of the "tiktok::event" listener: publishes the batch on the bus.
rt::Task<void> executor_forward_live_event(EventBus::Value batch);
rt::Task<void> executor_forward_live_event(nlohmann::json value);
// The bus subscriber: every object element of the batch is evaluated as a "tiktok" event against the
// current trigger list, and the matches of each event are started before the next event is evaluated. A
// value that is no JSON array is dropped.
rt::Task<void> executor_on_live_event(EventBus::Value batch);
// Subscribes executor_on_live_event to "tiktok::event" on the process-wide bus.
rt::Task<void> executor_subscribe_live_events();

// Starts, for each match and each of its targets in order, an execution of that action's instruction tree
// with the match's count, `payload` as the event object and the match's state as the item object. Ids
// without an action in `store` are skipped. Does not wait for the executions.
void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const records::action::Actions& store, const nlohmann::json& payload);
// The same with the current action store (nothing starts before there is one).
void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const nlohmann::json& payload);
// The same with a payload already shared (an object), which the executions then share rather than copy.
void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               std::shared_ptr<const nlohmann::json> payload);
// The entry of the hotkey and donation paths; the same behaviour.
void execute_triggered_actions_input(const std::vector<TriggerMatch>& matches, Executor& executor,
                                     const nlohmann::json& payload);

// Hotkey path: evaluates the hotkey payload as a "hotkey" event against the current list and starts the
// matches with an empty event object.
rt::Task<void> hotkey_triggers_task(nlohmann::json hotkey);
// Donation path: evaluates the donation as a "pix" event and starts the matches with the donation as the
// event object.
rt::Task<void> donation_triggers_task(nlohmann::json donation);

// Start-up, right after executor_init: registers the "tiktok::event" listener on APP_HANDLE (batches are
// forwarded in the order they arrive; a payload that is no JSON is dropped) and subscribes the live-event
// handler to the bus, returning once the subscription is in place.
void live_events_init();

}  // namespace vortiq::actions::executor::live
