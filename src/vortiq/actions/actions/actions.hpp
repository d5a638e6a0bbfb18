// The current profile's action store and the front end's action events.
//
// The store itself (order list and records, each behind its own lock, map before list) is the record
// `Actions`. Here: the process-wide holder of the current store, and the nine events through which the front
// end reads and edits it. Every handler runs on the blocking pool and reads its payload itself; a payload
// that does not read changes nothing. Changes schedule the "current-profile" save, then raise
// "actions::changed".
#pragma once

#include "vortiq/actions/executor/steps/steps.hpp"
#include "vortiq/hub/handles/current_store.hpp"
#include "vortiq/records/action/actions.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

namespace vortiq::platform::framework {
class App;
}

namespace vortiq::actions::actions {

using platform::framework::App;
using records::action::Action;
using records::action::Actions;
using records::action::Instruction;

// Holds the current profile's store; copies of the store it gives share the store.
using CurrentActions = hub::handles::CurrentStore<Actions>;

// What the handlers reach outside the store. An empty member takes the program's own service.
struct ActionEventLinks {
  std::function<void(std::string_view name)> debounce;  // the process-wide debouncer
  // Writes the current profile at once (a deleted action); nothing when empty.
  std::function<void()> write_current_profile;
  // Starts a top-level execution (a simulated action); the process-wide executor.
  std::function<void(Instruction, executor::steps::RunContext, std::uint64_t count)> start_execution;
};

// Emits "c::actions::action-list::post": the ids in list order.
void actions_emit_list(App& app, const Actions& store);

// The handlers, one per event, each given the event's payload text.
class ActionEvents : public std::enable_shared_from_this<ActionEvents> {
 public:
  ActionEvents(App& app, std::shared_ptr<CurrentActions> current, ActionEventLinks links);

  void put(std::string_view payload);        // "actions::action::put": an Action
  void req(std::string_view payload);        // "actions::action::req": a UUID
  void create(std::string_view payload);     // "actions::create::post": an Instruction, or null
  void reorder(std::string_view payload);    // "actions::reorder::post": [from, to]
  void duplicate(std::string_view payload);  // "actions::action::duplicate::post": a UUID
  void remove(std::string_view payload);     // "actions::action::delete": a UUID
  void simulate(std::string_view payload);   // "actions::simulate": a UUID
  void list(std::string_view payload);       // "s::actions::action-list::get": null
  void window(std::string_view payload);     // "actions::window::post": anything

  // Registers the nine listeners on the application, each handing its events to the blocking pool.
  void register_listeners();

 private:
  void changed();

  App& app_;
  std::shared_ptr<CurrentActions> current_;
  ActionEventLinks links_;
};

// The process-wide store: none before the first actions_init.
std::optional<Actions> actions_current();
// The process-wide holder of that store, for a look-up through CurrentActions::read.
const CurrentActions& actions_current_holder();

struct ActionsInitOptions {
  std::function<void()> write_current_profile;
};
// Makes `store` current. The first call of an application run also registers the action events on APP_HANDLE
// (with `options`); a later one (a profile switch) only replaces the store and emits the list.
void actions_init(Actions store, ActionsInitOptions options = {});

}  // namespace vortiq::actions::actions
