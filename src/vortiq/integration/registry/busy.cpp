/*
 * Holds the rules by which busy states are taken and given back, and publishes those states to the
 * pages. A handle from acquire_execution_id carries the id of an operation,
 * integration_admission_test judges whether a state may be joined or replaced, and
 * busy_state_for_operation builds the new one. Destroying the handle releases its marks through
 * the registry, and released_busy_state works out what remains. These deciding functions work only
 * on the values passed in and take no lock.
 */
#include "vortiq/integration/registry/busy.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <cstdio>
#include <type_traits>
#include <variant>
#include <vector>

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/registry/integration.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/json/error.hpp"

namespace vortiq::integration::registry {

namespace window_events = hub::window_events;

namespace rec = records::integration;

// Takes the operation out under the lock but releases it after unlocking: the registry gets this
// handle as an argument, and a call to operation() from there would otherwise block on the same
// mutex. A handle that marked nothing skips the release.
ExecutionHandle::~ExecutionHandle() {
  std::optional<Applied> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(applied_);
  }
  if (taken) taken->registry->release(*this, taken->applied, taken->records);
  // The parent reference goes after the release, with the members.
}

std::optional<AppliedOperation> ExecutionHandle::operation() const {
  std::lock_guard lock(mutex_);
  if (!applied_) return std::nullopt;
  return applied_->applied;
}

ExecutionHandlePtr acquire_execution_id(ExecutionHandlePtr parent) {
  // The id is read before the parent is moved into the new handle. Sharing it lets the admission
  // test recognise a nested operation. The constructor is private, so std::make_shared could not
  // be used here.
  const ExecutionId id = parent ? parent->id() : ExecutionId::new_v4();
  return ExecutionHandlePtr(new ExecutionHandle(id, std::move(parent)));
}

BusyState busy_state_for_operation(const BusyOperation& operation, const ExecutionId& id) {
  const rec::BusyOwner owner{id, operation.namespace_};
  switch (operation.kind) {
    case BusyOperation::Kind::Execute:
      return rec::Executing{{{operation.namespace_, id}}};
    case BusyOperation::Kind::Deploy:
      return rec::Deploying{owner};
    case BusyOperation::Kind::Update:
      return rec::Updating{owner};
    case BusyOperation::Kind::Uninstall:
      return rec::Uninstalling{owner};
  }
  // Reached only by a value outside the enum, since the switch covers all four kinds.
  return rec::Standby{};
}

namespace {

// The owner of a single-owner state, or nothing.
const rec::BusyOwner* single_owner(const BusyState& state) {
  // Executing has a set of owners and Standby has none. Every other state must have an `owner`
  // member, or this does not compile. The pointer leads into `state` and must not outlive it.
  return std::visit(
      [](const auto& s) -> const rec::BusyOwner* {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, rec::Executing> || std::is_same_v<T, rec::Standby>) {
          return nullptr;
        } else {
          return &s.owner;
        }
      },
      state);
}

// The namespaces whose pages see an integration's progress and messages: the owner of each operation.
std::vector<std::string> owner_namespaces(const BusyState& state) {
  if (const auto* owner = single_owner(state)) return {owner->namespace_};
  std::vector<std::string> owners;
  if (const auto* executing = std::get_if<rec::Executing>(&state)) {
    for (const auto& [ns, id] : executing->executions) owners.push_back(ns);
  }
  return owners;
}

// A namespace written as a quoted string with backslash escapes, as the reader's messages quote text.
std::string debug_quoted(std::string_view ns) {
  std::string described = json::describe(json::Unexpected::string(ns));  // string "..."
  // For the namespace abc the description is string "abc", and the part from the first quote on is
  // kept, quotes included. The description must contain a quote, as substr throws when find gives
  // npos.
  return described.substr(described.find('"'));
}

void publish_text(const std::string& event, std::string text) {
  hub::handles::publish_json_text(event, std::move(text));  // a refused name sends nothing
}

}  // namespace

bool integration_admission_test(const ExecutionId& id, const BusyState& current,
                                const BusyOperation& operation, bool parent_has_operation) {
  if (std::holds_alternative<rec::Standby>(current)) return true;
  // A state with a single owner admits only work nested in it: the parent must have an operation
  // and the ids must match. A deploy can thus execute something under its own handle, while a
  // stranger is refused.
  if (const auto* owner = single_owner(current)) return parent_has_operation && owner->execution_id == id;
  const auto& executions = std::get<rec::Executing>(current).executions;
  if (operation.kind == BusyOperation::Kind::Execute) {
    for (const auto& [ns, execution] : executions) {
      // An execution joins only if both its id and its namespace are new to the set. With {("a",
      // 1)} held, ("b", 2) is admitted, but ("a", 2) and ("b", 1) are refused.
      if (execution == id || ns == operation.namespace_) return false;
    }
    return true;
  }
  for (const auto& [ns, execution] : executions) {
    // The other kinds replace the whole set, so each entry must be the operation's own. With
    // {("a", 1)}, an update of "a" under id 1 passes; one more entry ("b", 2) refuses it.
    if (ns != operation.namespace_ || execution != id) return false;
  }
  return true;
}

BusyState released_busy_state(const ExecutionId& id, const BusyState& current, const BusyOperation& operation,
                              const std::optional<BusyOperation>& next) {
  if (const auto* executing = std::get_if<rec::Executing>(&current)) {
    const BusyOperation& reference = next ? *next : operation;
    if (reference.kind == BusyOperation::Kind::Execute) {
      rec::Executing rest = *executing;
      rest.executions.erase({reference.namespace_, id});
      // An emptied set becomes Standby, so that the integration counts as free again. Without a
      // `next`, releasing ("a", 1) from {("a", 1), ("b", 2)} leaves {("b", 2)}.
      if (rest.executions.empty()) return rec::Standby{};
      return rest;
    }
    if (next) return busy_state_for_operation(*next, id);
    return rec::Standby{};
  }
  // The parent's state is rebuilt from its operation. If "a" executes under id 1 and updates
  // itself, the end of the update turns Updating back into Executing {("a", 1)}. No other
  // execution is lost, because the admission test let the update in only when that entry was
  // alone.
  if (next) return busy_state_for_operation(*next, id);
  return rec::Standby{};
}

std::string busy_state_text(const BusyState& state) {
  std::string text(rec::busy_state_name(state));
  if (const auto* owner = single_owner(state)) {
    text += "(" + owner->execution_id.to_string() + ", " + debug_quoted(owner->namespace_) + ")";
  } else if (const auto* executing = std::get_if<rec::Executing>(&state)) {
    text += "({";
    bool first = true;
    for (const auto& [ns, id] : executing->executions) {
      if (!first) text += ", ";
      first = false;
      text += "(" + debug_quoted(ns) + ", " + id.to_string() + ")";
    }
    text += "})";
  }
  return text;
}

void emit_busy_state(const Integration& integration) {
  const auto status = integration.status();
  // Read-locked while written and queued, so the event is one snapshot.
  const auto current = status.borrow();
  publish_text(window_events::integrations::kBusyPublished.with(integration.namespace_()),
               rec::integration_status_to_json_text(*current));
}

void emit_busy_progress(const Integration& integration, std::optional<std::int64_t> progress) {
  const std::string payload = progress ? std::to_string(*progress) : "null";
  // The event is named after the owner, not this integration: while "b" is marked Deploying for
  // "a", its progress goes out under "a".
  for (const auto& owner : owner_namespaces(integration.read_busy_state())) {
    publish_text(window_events::integrations::kBusyProgress.with(owner), payload);
  }
}

void emit_busy_message(const Integration& integration, const std::optional<std::string>& message) {
  // The line is printed even in Standby, when there is no owner to send the event to.
  if (message) {
    diag::outf("%s: %s", integration.namespace_().c_str(), message->c_str());
  }
  const nlohmann::json payload = message ? nlohmann::json(*message) : nlohmann::json(nullptr);
  for (const auto& owner : owner_namespaces(integration.read_busy_state())) {
    hub::handles::publish(window_events::integrations::kBusyMessage.with(owner), payload);
  }
}

}  // namespace vortiq::integration::registry
