#include "vortiq/actions/executor/live/live.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/triggers/evaluate/evaluate.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vortiq::actions::executor::live {

namespace {

using SharedJson = std::shared_ptr<const nlohmann::json>;
using steps::empty_object;

SharedJson object_or_empty(const nlohmann::json& value) {
  if (!value.is_object() || value.empty()) return empty_object();
  return std::make_shared<const nlohmann::json>(value);
}

// A target to start: its tree, found under the store's lock and started once that is let go (a step
// started inline may edit the store). An edit replaces a record and leaves these as they are.
struct Start {
  SharedInstruction instruction;
  const TriggerMatch* match;
};

// Every target of every match that has an action in `store`, in order.
std::vector<Start> find_starts(const std::vector<TriggerMatch>& matches,
                               const records::action::Actions& store) {
  std::size_t targets = 0;
  for (const auto& match : matches) targets += match.targets.size();
  std::vector<Start> starts;
  starts.reserve(targets);
  const auto records = store.reading();
  for (const auto& match : matches) {
    for (const auto& id : match.targets) {
      const auto* found = records.find(id);
      if (!found) continue;  // deleted since the trigger named it
      const auto* instruction = &(*found)->instruction;
      starts.push_back(Start{SharedInstruction(*found, instruction), &match});
    }
  }
  return starts;
}

// Starts them with `payload` (an object) as the event object.
void start_all(std::vector<Start>& starts, Executor& executor, SharedJson payload) {
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const TriggerMatch& match = *starts[k].match;
    // The last start takes the caller's hold on the payload over instead of counting one more.
    RunContext run{k + 1 == starts.size() ? std::move(payload) : payload,
                   match.state ? match.state : empty_object()};
    executor.start(std::move(starts[k].instruction), std::move(run), match.count);
  }
}

void start_matches(const std::vector<TriggerMatch>& matches, Executor& executor,
                   const records::action::Actions& store, SharedJson payload) {
  auto starts = find_starts(matches, store);
  start_all(starts, executor, std::move(payload));
}

// The same with the current store, looked up where its holder keeps it (nothing starts before there is one).
void start_matches_current(const std::vector<TriggerMatch>& matches, Executor& executor, SharedJson payload) {
  std::vector<Start> starts;
  const bool stored = actions::actions_current_holder().read(
      [&](const records::action::Actions& store) { starts = find_starts(matches, store); });
  if (stored) start_all(starts, executor, std::move(payload));
}

}  // namespace

// --- the bus ---------------------------------------------------------------------------------------------

rt::Task<std::string> EventBus::subscribe(std::string name, Callback callback) {
  auto guard = co_await lock_.lock();
  std::string id = json::Uuid::new_v4().to_string();
  subscriptions_[std::move(name)].insert_or_assign(id, std::move(callback));
  co_return id;
}

rt::Task<void> EventBus::unsubscribe(std::string name, std::string id) {
  auto guard = co_await lock_.lock();
  auto it = subscriptions_.find(name);
  if (it == subscriptions_.end()) co_return;
  it->second.erase(id);
  if (it->second.empty()) subscriptions_.erase(it);
}

rt::Task<void> EventBus::publish(std::string name, Value value) {
  auto guard = co_await lock_.lock();
  auto it = subscriptions_.find(name);
  if (it == subscriptions_.end()) co_return;
  for (const auto& [id, callback] : it->second) co_await callback(value);
}

EventBus& event_bus() {
  // Never destroyed: a publish running on a runtime thread may still walk the subscriptions while the
  // process exits, and static destruction would pull them from under it.
  static EventBus& bus = *new EventBus;
  return bus;
}

// --- live events -----------------------------------------------------------------------------------------

rt::Task<void> executor_forward_live_event(EventBus::Value batch) {
  co_await event_bus().publish(std::string(kLiveEventName), std::move(batch));
}

rt::Task<void> executor_forward_live_event(nlohmann::json value) {
  co_await executor_forward_live_event(std::make_shared<const nlohmann::json>(std::move(value)));
}

rt::Task<void> executor_on_live_event(EventBus::Value batch) {
  if (!batch || !batch->is_array()) co_return;
  for (const auto& element : *batch) {
    if (!element.is_object()) continue;
    // Taken afresh for every event: a profile switch within a batch takes effect at once.
    auto matches =
        co_await triggers::evaluate::evaluate_triggers(triggers::triggers_current(), "tiktok", element);
    if (!matches) continue;
    // The executions read the event's payload where the batch holds it, which they keep alive.
    auto payload = element.find("payload");
    const bool object = payload != element.end() && payload->is_object();
    execute_triggered_actions(*matches, executor(), object ? SharedJson(batch, &*payload) : empty_object());
  }
}

rt::Task<void> executor_subscribe_live_events() {
  (void)co_await event_bus().subscribe(
      std::string(kLiveEventName),
      [](EventBus::Value batch) -> rt::Task<void> { co_await executor_on_live_event(std::move(batch)); });
}

// --- starting the matched actions ------------------------------------------------------------------------

void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const records::action::Actions& store, const nlohmann::json& payload) {
  start_matches(matches, executor, store, object_or_empty(payload));
}

void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const nlohmann::json& payload) {
  start_matches_current(matches, executor, object_or_empty(payload));
}

void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               std::shared_ptr<const nlohmann::json> payload) {
  start_matches_current(matches, executor, std::move(payload));
}

void execute_triggered_actions_input(const std::vector<TriggerMatch>& matches, Executor& executor,
                                     const nlohmann::json& payload) {
  execute_triggered_actions(matches, executor, payload);
}

rt::Task<void> hotkey_triggers_task(nlohmann::json hotkey) {
  auto matches = co_await triggers::evaluate::evaluate_triggers(triggers::triggers_current(), "hotkey",
                                                                std::move(hotkey));
  if (matches) execute_triggered_actions_input(*matches, executor(), nlohmann::json::object());
}

rt::Task<void> donation_triggers_task(nlohmann::json donation) {
  auto matches =
      co_await triggers::evaluate::evaluate_triggers(triggers::triggers_current(), "pix", donation);
  if (matches) execute_triggered_actions_input(*matches, executor(), donation);
}

namespace {

// Batches in the order the framework delivered them: the listener queues each one and a single task at a
// time forwards the queue, so two batches arriving together cannot overtake each other on their way to
// the bus.
class ArrivalQueue {
 public:
  void push(EventBus::Value batch) {
    {
      std::lock_guard lock(mutex_);
      batches_.push_back(std::move(batch));
      if (draining_) return;
      draining_ = true;
    }
    // Posted, not started here: the listener that pushes must return at once (it may hold up the event
    // channel). The posted turn starts the drain where it runs, without one more turn for a spawn's entry.
    rt::post([this] { rt::spawn_inline(rt::io(), drain()); });
  }

 private:
  rt::Task<void> drain() {
    for (;;) {
      EventBus::Value batch;
      {
        std::lock_guard lock(mutex_);
        if (batches_.empty()) {
          draining_ = false;
          co_return;
        }
        batch = std::move(batches_.front());
        batches_.pop_front();
      }
      co_await executor_forward_live_event(std::move(batch));
    }
  }

  std::mutex mutex_;
  std::deque<EventBus::Value> batches_;
  bool draining_ = false;
};

ArrivalQueue& arrivals() {
  static ArrivalQueue queue;
  return queue;
}

}  // namespace

void live_events_init() {
  // It only queues the batch, so it may run on the thread that received it (a page's connection).
  hub::handles::app_handle().listen_handoff(kLiveEventName, [](const platform::framework::Event& event) {
    if (event.value) {
      if (records::payload::nests_within_read_limit(*event.value)) arrivals().push(event.value);
      return;
    }
    // A payload that is no JSON is dropped without a word.
    if (auto value = records::payload::parse_json_value(event.payload))
      arrivals().push(std::make_shared<const nlohmann::json>(std::move(*value)));
  });
  // Waits for the subscription, so that no batch can be published before it is in place.
  auto subscribed = std::make_shared<std::promise<void>>();
  auto done = subscribed->get_future();
  rt::spawn([subscribed]() -> rt::Task<void> {
    co_await executor_subscribe_live_events();
    subscribed->set_value();
  });
  done.wait();
}

}  // namespace vortiq::actions::executor::live
