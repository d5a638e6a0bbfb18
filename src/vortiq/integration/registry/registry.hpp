// The registry of installed integrations: one process-wide instance holding the dependency graph (a node
// per registered Integration, edges by the manifests' "dependencies"), the index from namespace to node,
// and the namespaces waiting for a dependency that is not registered yet. One mutex guards all three, so
// every registration, removal, busy marking and release is atomic; it is held only for in-memory work and
// never while a busy handle is released or a file is touched.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/registry/busy.hpp"
#include "vortiq/integration/registry/graph.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::registry {

// One edge as the graph holds it, for inspection.
struct EdgeView {
  std::string source;
  std::string target;
  EdgeKind kind;
  friend bool operator==(const EdgeView&, const EdgeView&) = default;
};

class IntegrationRegistry : public std::enable_shared_from_this<IntegrationRegistry> {
 public:
  // An empty registry (the process-wide one comes from integration_registry()).
  static std::shared_ptr<IntegrationRegistry> create();

  // The record registered under the namespace (letter case matters), or nothing.
  std::optional<Integration> find_integration(std::string_view ns) const;
  enum class LookupError { NoNode, NoIntegration };
  // As find_integration, telling a namespace without a node apart from a node without a record.
  expected<Integration, LookupError> lookup(std::string_view ns) const;

  // Registers the record under its manifest's namespace, replacing (in place, keeping the node and taking
  // over the status) a record registered under it; links its dependencies both ways, or parks it until a
  // dependency is registered. Returns the replaced record.
  std::optional<Integration> rebuild_dependency_graph(Integration record);
  // Takes the namespace out of the index, out of every waiting set and out of the graph with its edges.
  std::optional<Integration> remove_from_registry(std::string_view ns);
  // Empties the graph and the index (waiting sets stay).
  void clear();
  // A reload's change, made at once: the integrations of `before` whose records are still registered and
  // that were not loaded again leave; then each loaded record is registered in turn, over a registered one
  // in place (node and status kept, the deployed flag unknown again). An integration busy with an
  // operation keeps its record as it is, whether loaded again or not: the operation holds that record,
  // writes into it and releases its busy state there.
  void reload(const std::vector<Integration>& before, std::vector<Integration> loaded);
  // The registered records, in no fixed order.
  std::vector<Integration> registered_records() const;

  // The namespaces of the registered integrations, in no fixed order.
  std::vector<std::string> list_installed_namespaces() const;

  // Walks from a registered record's node.
  std::vector<Integration> dependencies_of(const Integration& integration) const;  // one level, DependsOn
  std::vector<Integration> dependents_of(const Integration& integration) const;    // one level, RequiredBy
  bool is_required(const Integration& integration) const;                          // any RequiredBy edge out
  // Breadth-first over DependsOn edges only: the integration first, then its dependencies by distance.
  std::vector<Integration> dependency_walk(const Integration& integration) const;
  // Breadth-first over both kinds: every integration linked to this one (itself first).
  std::vector<Integration> linked_set(const Integration& integration) const;

  // Marks every integration linked to `node` for `operation` under the handle's id, or none of them: the
  // first integration that refuses (by integration_admission_test) fails the call with kRefusedBecauseOf
  // and its state's text. On success the handle holds (operation, marked namespaces), replacing an earlier
  // operation without releasing it, and the namespaces are returned.
  expected<NamespaceSet, std::string> set_busy_state_in_graph(ExecutionHandle& handle,
                                                              BusyOperation operation, std::uint32_t node);

  // The deployed flag: true at once when already true; else every dependency is refreshed and the flag
  // becomes the deploy record's "deployed" when all of them are deployed, false otherwise. A dependency
  // cycle ends at an integration already being refreshed, which then holds none of the others back.
  bool refresh_deployed(const Integration& integration);
  // After a deploy of the integration: its flag, and that of every integration depending on it (directly or
  // not) whose flag is not true, worked out again from the deploy records, so that the statuses say what
  // the next start will read.
  void refresh_deployed_with_dependents(const Integration& integration);
  // Sets the flag false for the integration and, through RequiredBy edges, everything that depends on it;
  // a walk stops at an integration already false.
  void mark_undeployed_with_dependents(const Integration& integration);

  // Whether a registered integration other than `ns` itself lists `ns` among its manifest's dependencies.
  // (A refresh keeps the RequiredBy edges of dependencies the new manifest dropped; this asks the manifests.)
  bool is_declared_dependency(std::string_view ns) const;
  // Removes the RequiredBy edges from `ns` towards integrations whose manifests no longer list it (left
  // behind when a newer version of a dependent was registered), so the uninstall test sees what is
  // declared now. Returns how many went.
  std::size_t unlink_undeclared_dependents(std::string_view ns);

  // Inspection (tests, diagnostics).
  std::vector<EdgeView> edges() const;
  std::vector<std::string> waiting_for(std::string_view dependency) const;
  std::optional<std::uint32_t> node_of(std::string_view ns) const;

 private:
  friend class ExecutionHandle;
  IntegrationRegistry() = default;
  void release(const ExecutionHandle& handle, const AppliedOperation& applied,
               const std::vector<Integration>& records);

  bool refresh_deployed_locked(const Integration& integration, std::vector<std::uint32_t>& in_progress);
  void mark_undeployed_locked(const Integration& integration);
  std::vector<Integration> records_along(std::uint32_t from, std::optional<EdgeKind> kind,
                                         bool transitive) const;
  std::optional<Integration> record_of(std::string_view ns) const;
  std::optional<Integration> rebuild_locked(Integration record);
  std::optional<Integration> remove_locked(std::string_view ns);

  mutable std::mutex mutex_;
  DependencyGraph graph_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::unordered_map<std::string, NamespaceSet> dependents_;
};

// The process-wide registry. The first call creates it and loads every installed integration before it
// returns (it blocks: call it first from the set-up thread, never from a runtime worker).
std::shared_ptr<IntegrationRegistry> integration_registry();

// Loads every folder under installed/ (created when missing) and registers the records in listing order
// through reload(): integrations whose folders went leave, busy ones stay as they are; a folder that does
// not load is skipped silently. Blocking file work. Fails only when installed/ cannot be created or listed
// (the registry is then left empty).
expected<void, std::string> load_installed_integrations(IntegrationRegistry& registry);

// "c::integrations::installed-integrations::post" with the registered namespaces, to every window.
void emit_installed_integrations(const IntegrationRegistry& registry);

// "notification::notify" with [text, {"type": kind}] ("success", "error", "warning") to every window.
void notify(std::string_view text, std::string_view kind);

}  // namespace vortiq::integration::registry
