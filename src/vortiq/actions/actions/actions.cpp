/*
 * Keeps the current profile's actions for the whole process and answers the front end's events
 * about them. actions_init puts a store in the holder and, when the application is not the one
 * last registered, registers an ActionEvents object on it. Apart from window, a handler parses its
 * payload, takes the store from the holder and gives up if either is absent; an edit then goes
 * into that store, is scheduled for saving and is published as a list of ids or a single action.
 * Copies of a store share its content, so an edit made through a handler's copy reaches later
 * readers.
 */
#include "vortiq/actions/actions/actions.hpp"

#include "vortiq/actions/action/action.hpp"
#include "vortiq/actions/executor/executor.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/records/payload/instruction.hpp"
#include "vortiq/records/payload/payload.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vortiq::actions::actions {

namespace ra = records::action;
namespace payload = records::payload;

std::optional<Actions> CurrentActions::get() const {
  std::shared_lock lock(mutex_);
  return store_;
}

void CurrentActions::set(Actions store) {
  std::unique_lock lock(mutex_);
  store_ = std::move(store);
}

void actions_emit_list(App& app, const Actions& store) {
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& id : ra::actions_ordered_ids(store)) ids.push_back(id.to_string());
  (void)app.emit("c::actions::action-list::post", ids);  // a refused emit: the next list goes out whole
}

ActionEvents::ActionEvents(App& app, std::shared_ptr<CurrentActions> current, ActionEventLinks links)
    : app_(app), current_(std::move(current)), links_(std::move(links)) {
  // Only debounce and start_execution get a default; write_current_profile may stay empty, which
  // is why remove tests it before the call.
  if (!links_.debounce) links_.debounce = [](std::string_view name) { misc::debouncer::debounce(name); };
  if (!links_.start_execution) {
    links_.start_execution = [](Instruction instruction, executor::steps::RunContext run,
                                std::uint64_t count) {
      executor::executor().start(std::move(instruction), std::move(run), count);
    };
  }
}

// Called before a change is published: the save is due before any window hears of it, so an exit right
// after still writes it.
void ActionEvents::changed() {
  links_.debounce("current-profile");
  links_.debounce("actions::changed");
}

void ActionEvents::put(std::string_view text) {
  auto action = json::from_text(text, ra::deserialize_action);
  auto store = current_->get();
  if (!action || !store) return;
  // The store gets a clone, so the parsed action is still whole for the emit below.
  ra::actions_upsert(*store, action::action_clone(*action));
  changed();
  action::actions_emit_action(app_, *action);
}

void ActionEvents::req(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto store = current_->get();
  if (!id || !store) return;
  if (auto action = ra::actions_get_action(*store, *id)) action::actions_emit_action(app_, *action);
}

void ActionEvents::create(std::string_view text) {
  std::optional<Instruction> instruction;
  if (payload::parse_json_unit(text)) {
    // A null payload gives an empty sequence as the root; one that is neither null nor an
    // instruction leaves the optional empty, and nothing is created.
    instruction = Instruction{ra::Container{{}, ra::Sequence{}}, {}};
  } else {
    instruction = payload::parse_instruction_json(text);
  }
  auto store = current_->get();
  if (!instruction || !store) return;
  ra::actions_upsert(*store, action::action_new(std::move(*instruction)));
  // Saved like every other change, so a new action is not lost when the program ends before the next one.
  links_.debounce("current-profile");
  actions_emit_list(app_, *store);
}

void ActionEvents::reorder(std::string_view text) {
  auto move = payload::parse_json_index_pair(text);
  auto store = current_->get();
  if (!move || !store) return;
  (void)ra::actions_reorder(*store, move->first, move->second);  // listed and saved whether or not it moved
  changed();
  actions_emit_list(app_, *store);
}

void ActionEvents::duplicate(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto store = current_->get();
  if (!id || !store) return;
  // No value comes back when nothing was copied, and then nothing is saved or sent. The clone
  // carries the original's id until the callback replaces it, and the store finds actions by id.
  const bool copied = ra::actions_insert_copy(*store, *id, [](const Action& original) {
                        Action copy = action::action_clone(original);
                        copy.id = json::Uuid::new_v4();
                        copy.name += " (copy)";
                        return copy;
                      }).has_value();
  if (!copied) return;
  changed();
  actions_emit_list(app_, *store);
}

void ActionEvents::remove(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto store = current_->get();
  if (!id || !store) return;
  if (auto removed = ra::actions_remove(*store, *id)) {
    // Written while the removed action still holds its asset references.
    if (links_.write_current_profile) links_.write_current_profile();
    // The removed action gives its asset references back here, after the write and before the list
    // goes out. When nothing was removed this block is skipped, yet the list is still sent.
    removed.reset();
  }
  changed();
  actions_emit_list(app_, *store);
}

void ActionEvents::simulate(std::string_view text) {
  auto id = payload::parse_json_uuid(text);
  auto store = current_->get();
  if (!id || !store) return;
  auto action = ra::actions_get_action(*store, *id);
  if (!action) return;
  links_.start_execution(std::move(action->instruction), executor::steps::empty_run_context(), 1);
}

void ActionEvents::list(std::string_view text) {
  auto store = current_->get();
  if (!payload::parse_json_unit(text) || !store) return;
  actions_emit_list(app_, *store);
}

void ActionEvents::window(std::string_view) {
  action::open_secondary_window(app_);
}

void ActionEvents::register_listeners() {
  using Handler = void (ActionEvents::*)(std::string_view);
  static constexpr std::pair<std::string_view, Handler> kEvents[] = {
      {"actions::action::put", &ActionEvents::put},
      {"actions::action::req", &ActionEvents::req},
      {"actions::create::post", &ActionEvents::create},
      {"actions::reorder::post", &ActionEvents::reorder},
      {"actions::action::duplicate::post", &ActionEvents::duplicate},
      {"actions::action::delete", &ActionEvents::remove},
      {"actions::simulate", &ActionEvents::simulate},
      {"s::actions::action-list::get", &ActionEvents::list},
      {"actions::window::post", &ActionEvents::window},
  };
  // shared_from_this needs an object already owned by a shared_ptr and throws bad_weak_ptr
  // otherwise, so actions_init builds it with make_shared. The event table is static and outlives
  // this call.
  hub::listeners::listen_blocking_members(app_, shared_from_this(), kEvents);
}

namespace {

// The mutex makes calls of actions_init take turns and guards registered_on; readers of the store
// rely on the holder's own lock instead.
struct Process {
  std::mutex mutex;
  std::shared_ptr<CurrentActions> current = std::make_shared<CurrentActions>();
  App* registered_on = nullptr;  // the application whose events reach the store
};

Process& process() {
  static Process p;
  return p;
}

}  // namespace

std::optional<Actions> actions_current() {
  return process().current->get();
}

const CurrentActions& actions_current_holder() {
  // The reference stays good across profile switches, because actions_init replaces the holder's
  // content and not the holder.
  return *process().current;
}

void actions_init(Actions store, ActionsInitOptions options) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  // Set before the listeners are registered, so their first event already finds a store; passed as
  // a copy because the list below is still emitted from store.
  p.current->set(store);
  App& app = hub::handles::app_handle();
  // Registering again on the same application would have two sets of handlers answer each event.
  // The options of such a repeated call are not used.
  if (p.registered_on == &app) {
    actions_emit_list(app, store);
    return;
  }
  p.registered_on = &app;
  // The two empty links, debounce and start_execution, are filled in by the ActionEvents
  // constructor.
  auto events = std::make_shared<ActionEvents>(
      app, p.current, ActionEventLinks{{}, std::move(options.write_current_profile), {}});
  events->register_listeners();
}

}  // namespace vortiq::actions::actions
