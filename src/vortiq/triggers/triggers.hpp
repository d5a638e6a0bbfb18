// The current profile's trigger list and the front end's trigger events.
//
// The list itself (order, triggers by id, lookup index; copies share all three) is the record `Events`, with
// its operations. Here: the process-wide holder of the current list, the operations the front end needs
// beyond the record's, the emits, and the eight events of the Events page. Every handler runs on the
// blocking pool and reads its payload itself; a payload that does not read changes nothing. Edits schedule
// the "current-profile" save, then raise "triggers::changed".
//
// The list operations block on the list's locks: call them from blocking threads, never from a task.
#pragma once

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/records/trigger/events.hpp"
#include "vortiq/records/trigger/trigger.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string_view>

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::triggers {

using platform::framework::App;
using records::trigger::Events;
using records::trigger::IndexPair;
using records::trigger::Trigger;

// The record's operations, under the names every caller uses.
using records::trigger::deserialize_events;
using records::trigger::serialize_events;
using records::trigger::trigger_index_key;
using records::trigger::trigger_new;
using records::trigger::triggers_get;
using records::trigger::triggers_ordered_ids;
using records::trigger::triggers_remove;
using records::trigger::triggers_remove_entry;
using records::trigger::triggers_reorder;
using records::trigger::triggers_upsert;

// A new, empty list (a new profile's).
Events trigger_collection_new();

// A stored "events" value: an array of triggers; an element that is no trigger is skipped with
// "Erro ao desserializar Trigger: <message>" on `err`. Only a value that is no array fails.
json::Result<Events> deserialize_events(nlohmann::json value, std::ostream& err = diag::err_stream());

// Empties the state of every trigger in the list; filters, targets and the order stay.
void triggers_clear_states(const Events& list);

// Makes `list` current. The first call registers the trigger events on APP_HANDLE; later calls (profile
// switches) only replace the list and emit nothing.
void triggers_init(Events list);
// The current list (copies share it). Before the first triggers_init: an empty list, so that an event
// arriving that early finds no trigger.
Events triggers_current();

// "triggers::trigger-list::post": the ids in list order.
void triggers_emit_list(App& app, const Events& list);
void triggers_emit_list();  // the current list, through APP_HANDLE
// "c::triggers::trigger::<id>::post": the trigger's JSON form.
void emit_trigger(App& app, const Trigger& trigger);
// "trigger::<id>::data::post": a copy of the trigger's whole state.
void emit_trigger_data(App& app, const Trigger& trigger);

// Holds the current list; copies of the list it gives share it.
class CurrentTriggers {
 public:
  std::optional<Events> get() const;
  void set(Events list);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<Events> list_;
};

// What the handlers reach outside the list. An empty member takes the program's own service.
struct TriggerEventLinks {
  std::function<void(std::string_view name)> debounce;  // the process-wide debouncer
};

// The handlers of the trigger events, one per event, each given the event's payload text.
class TriggerEvents : public std::enable_shared_from_this<TriggerEvents> {
 public:
  TriggerEvents(App& app, std::shared_ptr<CurrentTriggers> current, TriggerEventLinks links = {});

  void list(std::string_view payload);     // "triggers::trigger-list::req": null
  void get(std::string_view payload);      // "s::triggers::trigger::get": a UUID
  void data(std::string_view payload);     // "triggers::trigger::data::req": a UUID
  void put(std::string_view payload);      // "triggers::trigger::post": a Trigger
  void remove(std::string_view payload);   // "triggers::trigger::delete": a UUID
  void create(std::string_view payload);   // "triggers::create::post": a filter object, or null
  void reorder(std::string_view payload);  // "triggers::reorder::post": [from, to]
  void clear(std::string_view payload);    // "triggers::clear-triggers::post": null

  // Registers the eight listeners on the application, each handing its events to the blocking pool.
  void register_listeners();

 private:
  void changed();

  App& app_;
  std::shared_ptr<CurrentTriggers> current_;
  TriggerEventLinks links_;
};

}  // namespace vortiq::triggers
