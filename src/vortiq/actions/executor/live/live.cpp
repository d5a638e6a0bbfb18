#include "vortiq/actions/executor/live/live.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/triggers/evaluate/evaluate.hpp"
#include "vortiq/triggers/triggers.hpp"

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <memory>
#include <optional>
#include <utility>

namespace vortiq::actions::executor::live {

namespace {

using SharedJson = std::shared_ptr<const nlohmann::json>;

SharedJson object_or_empty(const nlohmann::json& value) {
  return std::make_shared<const nlohmann::json>(value.is_object() ? value : nlohmann::json::object());
}

// Items handled one at a time in the order they were queued, by a single task at a time that drains the
// queue on a worker of its own; the task ends when the queue runs dry and the next item starts another.
template <class T>
class DrainQueue {
 public:
  using Handler = std::function<rt::Task<void>(T)>;
  explicit DrainQueue(Handler handler) : handler_(std::move(handler)) {}

  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      if (draining_) return;
      draining_ = true;
    }
    // Posted rather than spawned: spawned from a worker, the drain would run there at once, ahead of the
    // rest of the pusher's work, instead of beside it.
    rt::post([this] { rt::spawn([this]() -> rt::Task<void> { co_await drain(); }); });
  }

 private:
  rt::Task<void> drain() {
    for (;;) {
      std::optional<T> item;
      {
        std::lock_guard lock(mutex_);
        if (items_.empty()) {
          draining_ = false;
          co_return;
        }
        item.emplace(std::move(items_.front()));
        items_.pop_front();
      }
      co_await handler_(std::move(*item));
    }
  }

  Handler handler_;
  std::mutex mutex_;
  std::deque<T> items_;
  bool draining_ = false;
};

// Batches in the order the framework delivered them, so that two batches arriving together cannot
// overtake each other on their way to the bus.
using ArrivalQueue = DrainQueue<nlohmann::json>;

// The matches of live events, in the order the events were evaluated: for each event its "event_triggered"
// and then its executions. Writing the notification and setting up the executions (a copy of each action's
// tree, a task each) happen beside the evaluation of the next event instead of before it.
struct Starts {
  EventBus::Value batch;          // keeps `event` alive
  const nlohmann::json* event;    // the element of the batch
  std::vector<TriggerMatch> matches;
};
using StartQueue = DrainQueue<Starts>;

StartQueue& starts() {
  // Never destroyed, like the bus: a drain may still run while the process exits.
  static StartQueue& queue = *new StartQueue([](Starts s) -> rt::Task<void> {
    triggers::evaluate::emit_event_triggered("tiktok", *s.event, s.matches);
    auto payload = s.event->find("payload");
    execute_triggered_actions(s.matches, executor(), payload == s.event->end() ? nlohmann::json() : *payload);
    co_return;
  });
  return queue;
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

rt::Task<void> executor_forward_live_event(nlohmann::json value) {
  co_await event_bus().publish(std::string(kLiveEventName), std::make_shared<const nlohmann::json>(std::move(value)));
}

rt::Task<void> executor_on_live_event(EventBus::Value batch) {
  if (!batch || !batch->is_array()) co_return;
  for (const auto& element : *batch) {
    if (!element.is_object()) continue;
    // Taken afresh for every event: a profile switch within a batch takes effect at once.
    auto matches = co_await triggers::evaluate::match_triggers(triggers::triggers_current(), "tiktok", element);
    if (!matches) continue;
    starts().push({batch, &element, std::move(*matches)});
  }
}

rt::Task<void> executor_subscribe_live_events() {
  (void)co_await event_bus().subscribe(std::string(kLiveEventName), [](EventBus::Value batch) -> rt::Task<void> {
    co_await executor_on_live_event(std::move(batch));
  });
}

// --- starting the matched actions ------------------------------------------------------------------------

void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const records::action::Actions& store, const nlohmann::json& payload) {
  const SharedJson shared_payload = object_or_empty(payload);
  for (const auto& match : matches) {
    const SharedJson item = match.state ? match.state : object_or_empty(nlohmann::json::object());
    for (const auto& id : match.targets) {
      auto action = records::action::actions_get_action(store, id);
      if (!action) continue;  // deleted since the trigger named it
      executor.start(std::move(action->instruction), RunContext{shared_payload, item}, match.count);
    }
  }
}

void execute_triggered_actions(const std::vector<TriggerMatch>& matches, Executor& executor,
                               const nlohmann::json& payload) {
  auto store = actions::actions_current();
  if (!store) return;
  execute_triggered_actions(matches, executor, *store, payload);
}

void execute_triggered_actions_input(const std::vector<TriggerMatch>& matches, Executor& executor,
                                     const nlohmann::json& payload) {
  execute_triggered_actions(matches, executor, payload);
}

rt::Task<void> hotkey_triggers_task(nlohmann::json hotkey) {
  auto matches = co_await triggers::evaluate::evaluate_triggers(triggers::triggers_current(), "hotkey", std::move(hotkey));
  if (matches) execute_triggered_actions_input(*matches, executor(), nlohmann::json::object());
}

rt::Task<void> donation_triggers_task(nlohmann::json donation) {
  auto matches = co_await triggers::evaluate::evaluate_triggers(triggers::triggers_current(), "pix", donation);
  if (matches) execute_triggered_actions_input(*matches, executor(), donation);
}

namespace {

ArrivalQueue& arrivals() {
  static ArrivalQueue& queue = *new ArrivalQueue([](nlohmann::json batch) -> rt::Task<void> {
    co_await executor_forward_live_event(std::move(batch));
  });
  return queue;
}

}  // namespace

void live_events_init() {
  hub::handles::app_handle().listen(kLiveEventName, [](const platform::framework::Event& event) {
    // A payload that is no JSON is dropped without a word.
    if (auto value = records::payload::parse_json_value(event.payload)) arrivals().push(std::move(*value));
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
