/*
 * Holds the trigger list now in force and turns the front end's event payloads into operations on
 * it. triggers_init puts a list into the process-wide holder and, once per application, registers
 * the handlers, which share that holder. A handler parses its text and takes a copy of the current
 * list, doing nothing if either is absent; the copy shares its contents, so an edit through it
 * reaches the stored list. Handlers that edit the list call changed() before they emit.
 */
#include "vortiq/triggers/triggers.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/payload.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

namespace vortiq::triggers {

namespace payload = records::payload;

Events trigger_collection_new() {
  return records::trigger::events_new();
}

// The reader callback takes only the reader, so the lambda carries `err` to the record's own
// function. Capturing it by reference is enough because the result is complete before this
// returns.
json::Result<Events> deserialize_events(nlohmann::json value, std::ostream& err) {
  return json::from_value(std::move(value),
                          [&err](json::Reader& r) { return records::trigger::deserialize_events(r, err); });
}

// Works on a list of ids taken beforehand, so an id removed meanwhile finds no trigger and is
// skipped. `trigger` is a copy, but its `data` points to the state the stored trigger uses, so
// clearing it here clears the original.
void triggers_clear_states(const Events& list) {
  for (const auto& id : triggers_ordered_ids(list)) {
    auto trigger = triggers_get(list, id);
    if (!trigger || !trigger->data) continue;
    trigger->data->clear_state();
  }
}

// --- emits -----------------------------------------------------------------------------------------------

// A refused emit to the windows is dropped in the three below: the next publication carries the state.
void triggers_emit_list(App& app, const Events& list) {
  // Made an array explicitly: a default json value is null, and an empty list has to go out as [].
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& id : triggers_ordered_ids(list)) ids.push_back(id.to_string());
  (void)app.emit("triggers::trigger-list::post", ids);
}

void triggers_emit_list() {
  triggers_emit_list(hub::handles::app_handle(), triggers_current());
}

void emit_trigger(App& app, const Trigger& trigger) {
  (void)app.emit("c::triggers::trigger::" + trigger.id.to_string() + "::post",
                 records::trigger::serialize_trigger(trigger));
}

void emit_trigger_data(App& app, const Trigger& trigger) {
  // A trigger without a state object is reported as {}, so the windows receive an object in that
  // case too.
  const nlohmann::json state = trigger.data ? trigger.data->state_json() : nlohmann::json::object();
  (void)app.emit("trigger::" + trigger.id.to_string() + "::data::post", state);
}

// --- the current list ------------------------------------------------------------------------------------

std::optional<Events> CurrentTriggers::get() const {
  // The lock covers only the copying of the list handle. A caller then works without it, and keeps
  // the list it took even if set() installs another one meanwhile.
  std::shared_lock lock(mutex_);
  return list_;
}

void CurrentTriggers::set(Events list) {
  std::unique_lock lock(mutex_);
  list_ = std::move(list);
}

// --- the front end's events ------------------------------------------------------------------------------

namespace {

// A filter of "triggers::create::post": an object, or null for the empty filter; nothing but white space
// after it.
std::optional<nlohmann::json> parse_filter(std::string_view text) {
  // Null becomes an engaged {} while unreadable text becomes nullopt, so create() can tell an
  // empty filter from a bad payload.
  if (payload::parse_json_unit(text)) return nlohmann::json::object();
  auto value = json::from_text(text, [](json::Reader& r) { return json::read_object(r); });
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

TriggerEvents::TriggerEvents(App& app, std::shared_ptr<CurrentTriggers> current, TriggerEventLinks links)
    : app_(app), current_(std::move(current)), links_(std::move(links)) {
  // changed() calls this member unconditionally, and calling an empty std::function throws, so an
  // omitted link is filled in here.
  if (!links_.debounce) links_.debounce = [](std::string_view name) { misc::debouncer::debounce(name); };
}

// Called before a change is published: the save is due before any window hears of it, so an exit right
// after still writes it.
void TriggerEvents::changed() {
  links_.debounce("current-profile");
  links_.debounce("triggers::changed");
}

void TriggerEvents::list(std::string_view text) {
  auto list = current_->get();
  if (!payload::parse_json_unit(text) || !list) return;
  triggers_emit_list(app_, *list);
}

void TriggerEvents::get(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto list = current_->get();
  if (!id || !list) return;
  // An id not in the list gets no answer at all, not a null one.
  if (auto trigger = triggers_get(*list, *id)) emit_trigger(app_, *trigger);
}

void TriggerEvents::data(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto list = current_->get();
  if (!id || !list) return;
  if (auto trigger = triggers_get(*list, *id)) emit_trigger_data(app_, *trigger);
}

void TriggerEvents::put(std::string_view text) {
  auto trigger = json::from_text(text, records::trigger::deserialize_trigger);
  auto list = current_->get();
  if (!trigger || !list) return;
  // The replaced trigger goes with its state: the edited one counts from nothing.
  (void)triggers_upsert(*list, *trigger);
  // Must stay ahead of the two emits below, which send the trigger as it was read from the
  // payload.
  changed();
  emit_trigger(app_, *trigger);
  emit_trigger_data(app_, *trigger);
}

// The removal's result is ignored, so an unknown id still schedules the save and sends the list
// again.
void TriggerEvents::remove(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto list = current_->get();
  if (!id || !list) return;
  (void)triggers_remove(*list, *id);
  changed();
  triggers_emit_list(app_, *list);
}

// Only the list of ids is emitted; a window asks for the new trigger's content through get().
void TriggerEvents::create(std::string_view text) {
  auto filter = parse_filter(text);
  auto list = current_->get();
  if (!filter || !list) return;
  (void)triggers_upsert(*list, trigger_new(std::move(*filter)));
  changed();
  triggers_emit_list(app_, *list);
}

void TriggerEvents::reorder(std::string_view text) {
  auto move = payload::parse_json_index_pair(text);
  auto list = current_->get();
  if (!move || !list) return;
  // Payload order is source first: [3, 0] gives from = 3 and to = 0.
  const auto [from, to] = *move;
  // Listed and saved whether or not anything moved.
  (void)triggers_reorder(*list, static_cast<std::size_t>(from), static_cast<std::size_t>(to));
  changed();
  triggers_emit_list(app_, *list);
}

void TriggerEvents::clear(std::string_view text) {
  auto list = current_->get();
  if (!payload::parse_json_unit(text) || !list) return;
  triggers_clear_states(*list);
}

// The object must already be owned by a shared_ptr, otherwise shared_from_this throws. The
// listeners receive that pointer, since triggers_init keeps none of its own.
void TriggerEvents::register_listeners() {
  using Handler = void (TriggerEvents::*)(std::string_view);
  static constexpr std::pair<std::string_view, Handler> kEvents[] = {
      {"triggers::trigger-list::req", &TriggerEvents::list},
      {"s::triggers::trigger::get", &TriggerEvents::get},
      {"triggers::trigger::data::req", &TriggerEvents::data},
      {"triggers::trigger::post", &TriggerEvents::put},
      {"triggers::trigger::delete", &TriggerEvents::remove},
      {"triggers::create::post", &TriggerEvents::create},
      {"triggers::reorder::post", &TriggerEvents::reorder},
      {"triggers::clear-triggers::post", &TriggerEvents::clear},
  };
  hub::listeners::listen_blocking_members(app_, shared_from_this(), kEvents);
}

// --- the process-wide holder -----------------------------------------------------------------------------

namespace {

struct Process {
  std::mutex mutex;
  // Set once here and never pointed elsewhere; only its content changes. That is why
  // triggers_current can read it without taking `mutex`.
  std::shared_ptr<CurrentTriggers> current = std::make_shared<CurrentTriggers>();
  App* registered_on = nullptr;  // the application whose events reach the list
};

Process& process() {
  static Process p;
  return p;
}

}  // namespace

// The mutex is held throughout, so two simultaneous first calls cannot both register. The list is
// set before the listeners exist, so the first event already finds it. A second call with the same
// application replaces the list and returns at the address comparison.
void triggers_init(Events list) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  p.current->set(std::move(list));
  App& app = hub::handles::app_handle();
  if (p.registered_on == &app) return;
  p.registered_on = &app;
  std::make_shared<TriggerEvents>(app, p.current)->register_listeners();
}

// The fallback list is new on each call and is not stored, so an edit made to it is not seen by
// later callers.
Events triggers_current() {
  if (auto list = process().current->get()) return *list;
  return trigger_collection_new();
}

}  // namespace vortiq::triggers
