// Busy states: an operation on an integration (deploy, execute, update, uninstall, a connected integration
// process) holds an ExecutionHandle, marks the integration and every integration linked to it through the
// registry (IntegrationRegistry::set_busy_state_in_graph), and gives them back when the last reference
// to the handle goes. Nested operations take the enclosing handle as parent and share its id.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vortiq/integration/registry/integration.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/records/integration/integration.hpp"

namespace vortiq::integration::registry {

class IntegrationRegistry;

using ExecutionId = json::Uuid;
using records::integration::BusyState;
using NamespaceSet = std::set<std::string>;

struct BusyOperation {
  enum class Kind : std::uint8_t { Execute, Deploy, Update, Uninstall };
  Kind kind = Kind::Execute;
  std::string namespace_;  // the integration the operation was requested for (the owner)
  friend bool operator==(const BusyOperation&, const BusyOperation&) = default;
};

// What a successful marking left in a handle.
struct AppliedOperation {
  BusyOperation operation;
  NamespaceSet marked;  // every namespace the marking changed
};

class ExecutionHandle;
using ExecutionHandlePtr = std::shared_ptr<ExecutionHandle>;

// Dropping the last reference releases what the handle marked (waiting for the registry's lock), then lets
// go of the parent. Never drop one from inside a registry operation.
class ExecutionHandle {
 public:
  ~ExecutionHandle();
  ExecutionHandle(const ExecutionHandle&) = delete;
  ExecutionHandle& operator=(const ExecutionHandle&) = delete;

  const ExecutionId& id() const { return id_; }
  const ExecutionHandlePtr& parent() const { return parent_; }
  std::optional<AppliedOperation> operation() const;

 private:
  friend class IntegrationRegistry;
  friend ExecutionHandlePtr acquire_execution_id(ExecutionHandlePtr parent);
  ExecutionHandle(ExecutionId id, ExecutionHandlePtr parent) : id_(id), parent_(std::move(parent)) {}

  struct Applied {
    AppliedOperation applied;
    std::vector<Integration> records;  // what was marked, to give back only states this handle set
    std::shared_ptr<IntegrationRegistry> registry;
  };

  const ExecutionId id_;
  const ExecutionHandlePtr parent_;
  mutable std::mutex mutex_;
  std::optional<Applied> applied_;
};

// A handle with no operation: the parent's id when a parent is given, else a fresh random version-4 id.
ExecutionHandlePtr acquire_execution_id(ExecutionHandlePtr parent = nullptr);

// Execute gives Executing {(namespace, id)}; the others Deploying / Updating / Uninstalling (id, namespace).
BusyState busy_state_for_operation(const BusyOperation& operation, const ExecutionId& id);

// Whether an integration whose state is `current` may be marked for `operation` under `id`.
bool integration_admission_test(const ExecutionId& id, const BusyState& current,
                                const BusyOperation& operation, bool parent_has_operation);

// The state that releasing (`id`, `operation`) leaves, `next` being the parent's operation when the parent
// also marked this integration.
BusyState released_busy_state(const ExecutionId& id, const BusyState& current, const BusyOperation& operation,
                              const std::optional<BusyOperation>& next);

// Deploying(<id>, "ns"), Executing({("ns", <id>), ...}), Standby: the form the refusal message shows.
std::string busy_state_text(const BusyState& state);

inline constexpr std::string_view kIntegrationMissing = "uma integraçao nao encontrada";
inline constexpr std::string_view kRefusedBecauseOf = "Não é possivel proseguir por causa de ";

// "c::integration::busy::<namespace>::post" with {"busy": ..., "deployed": ...}, one consistent snapshot.
void emit_busy_state(const Integration& integration);
// "integration::<owner>::busy-progress" to every owner of the current busy state (none in Standby).
void emit_busy_progress(const Integration& integration, std::optional<std::int64_t> progress);
// With a text, first prints "<namespace>: <text>" on standard output; then
// "integration::<owner>::busy-message" (the text, or null to clear) to every owner.
void emit_busy_message(const Integration& integration, const std::optional<std::string>& message);

}  // namespace vortiq::integration::registry
