/*
 * Keeps the installed integrations in a dependency graph with an index from namespace to node, and
 * carries busy states and deployed flags along its links. A dependency is normally held as two
 * edges, DependsOn one way and RequiredBy back, while names not registered yet wait in
 * dependents_. Public methods that touch the graph take mutex_ and leave the work to helpers such
 * as record_of, records_along and those ending in _locked, which expect it held. Records leave as
 * handles to shared parts, so they stay usable after their node is gone. Loading reads the folders
 * without the lock and applies them in one reload.
 */
#include "vortiq/integration/registry/registry.hpp"

#include <algorithm>
#include <deque>
#include <system_error>
#include <unordered_set>
#include <variant>

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/registry/folders.hpp"

namespace vortiq::integration::registry {

namespace window_events = hub::window_events;

using Index = DependencyGraph::Index;

// set_busy_state_in_graph calls shared_from_this(), which works only on an object that a
// shared_ptr owns, so the registry is handed out as one from the start.
std::shared_ptr<IntegrationRegistry> IntegrationRegistry::create() {
  return std::shared_ptr<IntegrationRegistry>(new IntegrationRegistry());
}

// The caller holds mutex_. The result is a handle and not a pointer into the graph, so it stays
// good when the lock is released or the node vector grows.
std::optional<Integration> IntegrationRegistry::record_of(std::string_view ns) const {
  const auto it = index_.find(std::string(ns));
  if (it == index_.end()) return std::nullopt;
  const Integration* record = graph_.node(it->second);
  if (!record) return std::nullopt;
  return *record;
}

std::optional<Integration> IntegrationRegistry::find_integration(std::string_view ns) const {
  std::lock_guard lock(mutex_);
  return record_of(ns);
}

// Unlike find_integration, tells the two misses apart: NoNode when the name is not in the index,
// NoIntegration when it is but its slot holds no record.
expected<Integration, IntegrationRegistry::LookupError> IntegrationRegistry::lookup(
    std::string_view ns) const {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(std::string(ns));
  if (it == index_.end()) return unexpected(LookupError::NoNode);
  const Integration* record = graph_.node(it->second);
  if (!record) return unexpected(LookupError::NoIntegration);
  return *record;
}

std::optional<Integration> IntegrationRegistry::rebuild_dependency_graph(Integration record) {
  std::lock_guard lock(mutex_);
  return rebuild_locked(std::move(record));
}

// Registers a record with mutex_ held and returns the one it replaced, or nothing for a new name.
// A known name keeps its node index and a new one gets a node; then its declared dependencies are
// linked, and last the records that waited for it. Example: A lists B before B is registered, so
// dependents_[B] holds A; when B arrives, A gets a DependsOn edge to B and B a RequiredBy edge to
// A.
std::optional<Integration> IntegrationRegistry::rebuild_locked(Integration record) {
  const std::string ns = record.namespace_();
  std::optional<Integration> previous;
  Index i;
  const auto it = index_.find(ns);
  if (it != index_.end() && graph_.node(it->second)) {
    i = it->second;
    previous = *graph_.node(i);
    // Its declared dependencies are linked again below; edges towards it and its RequiredBy edges stay.
    for (const auto& edge : graph_.outgoing(i)) {
      // outgoing() returned a snapshot, so removing edges inside the loop does not disturb the
      // walk.
      if (edge.kind == EdgeKind::DependsOn) graph_.remove_edge(edge.edge);
    }
    record.adopt_status_of(*previous);
    record.set_node_index(i);
    graph_.replace_node(i, record);
  } else {
    i = graph_.add_node(record);
    // The graph already holds a copy of this handle, and copies share their parts, so the stored
    // record sees the index too.
    record.set_node_index(i);
    // Set before the dependencies are looked up, so a record that lists itself finds its own node
    // and is not put on the waiting list.
    index_[ns] = i;
  }
  for (const auto& dependency : record.manifest().dependencies) {
    const auto found = index_.find(dependency);
    if (found != index_.end() && graph_.node(found->second)) {
      const Index j = found->second;
      if (!graph_.has_edge(i, j)) graph_.add_edge(i, j, EdgeKind::DependsOn);
      // For a record registered again, the RequiredBy edge kept above is already there; without
      // the test it would be doubled.
      if (!graph_.has_edge(j, i)) graph_.add_edge(j, i, EdgeKind::RequiredBy);
    } else {
      dependents_[dependency].insert(ns);
    }
  }
  // Takes the whole waiting set out of the map, so each wait is turned into edges once.
  if (auto waiting = dependents_.extract(ns)) {
    for (const auto& w : waiting.mapped()) {
      const auto found = index_.find(w);
      if (found == index_.end() || !graph_.node(found->second)) continue;
      graph_.add_edge(found->second, i, EdgeKind::DependsOn);
      graph_.add_edge(i, found->second, EdgeKind::RequiredBy);
    }
  }
  return previous;
}

std::optional<Integration> IntegrationRegistry::remove_from_registry(std::string_view ns) {
  std::lock_guard lock(mutex_);
  return remove_locked(ns);
}

// The caller holds mutex_. The name is also struck from the waiting sets, or a dependency arriving
// later would look for a record that is gone. Dependents of the removed record are not put on the
// waiting list here; reload does that itself before it calls this.
std::optional<Integration> IntegrationRegistry::remove_locked(std::string_view ns) {
  const auto it = index_.find(std::string(ns));
  if (it == index_.end()) return std::nullopt;
  const Index i = it->second;
  index_.erase(it);
  for (auto& [dependency, waiting] : dependents_) waiting.erase(std::string(ns));
  return graph_.remove_node(i);
}

void IntegrationRegistry::clear() {
  std::lock_guard lock(mutex_);
  graph_.clear();
  index_.clear();
}

// Applies a fresh reading of the folders in three steps under one lock: drop records that were in
// the earlier snapshot and were not loaded again, register the loaded ones, then cut RequiredBy
// links that manifests no longer back. The snapshot must be taken before the folders are read; a
// record registered in between is then not the same record as in the snapshot and survives. Busy
// records are neither dropped nor replaced, so a running operation keeps its node and state.
void IntegrationRegistry::reload(const std::vector<Integration>& before, std::vector<Integration> loaded) {
  std::lock_guard lock(mutex_);
  const auto is_busy = [](const Integration& record) {
    return !std::holds_alternative<records::integration::Standby>(record.read_busy_state());
  };
  std::unordered_set<std::string> seen;
  for (const auto& record : loaded) seen.insert(record.namespace_());
  for (const auto& old : before) {
    const std::string& ns = old.namespace_();
    const auto current = record_of(ns);
    // Registered anew meanwhile (an installation), loaded again, or busy: it stays.
    if (!current || !current->same_record(old) || seen.contains(ns) || is_busy(*current)) continue;
    // Those that declared it wait for it again, as when they were registered before it.
    for (const auto& dependent : records_along(*current->node_index(), EdgeKind::RequiredBy, false)) {
      // Must come before remove_locked, which destroys the RequiredBy edges this list is read
      // from. When the package comes back, rebuild_locked links these dependents to it again.
      if (dependent.manifest().dependencies.contains(ns)) dependents_[ns].insert(dependent.namespace_());
    }
    remove_locked(ns);
  }
  for (auto& record : loaded) {
    const auto current = record_of(record.namespace_());
    // The loaded copy is discarded and the busy record stays with its old manifest and
    // configurations; a later reload can replace it.
    if (current && is_busy(*current)) continue;
    const bool replaces = current.has_value();
    // A second handle, because the next call consumes record. Both share their parts, so this one
    // reaches the channel that rebuild_locked has just adopted.
    const Integration registered = record;
    rebuild_locked(std::move(record));
    // The adopted channel still carries the old deployed flag, and refresh_deployed would return
    // at once on a stale true. Clearing it to unknown makes the next refresh work it out from the
    // new deploy record.
    if (replaces) registered.status().send_modify([](IntegrationStatus& status) { status.deployed.reset(); });
  }
  // Links that only manifests read before the reload declared.
  for (const auto& [ns, node] : index_) {
    if (!graph_.node(node)) continue;
    for (const auto& edge : graph_.outgoing(node)) {
      if (edge.kind != EdgeKind::RequiredBy) continue;
      const Integration* dependent = graph_.node(edge.target);
      // rebuild_locked keeps RequiredBy edges, so they can outlive the declaration. If X used to
      // list D and its new manifest does not, the edge from D to X goes here; a busy X kept its
      // old record, so its edge stays as well.
      if (dependent && !dependent->manifest().dependencies.contains(ns) && !is_busy(*dependent)) {
        graph_.remove_edge(edge.edge);
      }
    }
  }
}

std::vector<Integration> IntegrationRegistry::registered_records() const {
  std::lock_guard lock(mutex_);
  std::vector<Integration> records;
  for (const auto& [ns, node] : index_) {
    if (const Integration* record = graph_.node(node)) records.push_back(*record);
  }
  return records;
}

std::vector<std::string> IntegrationRegistry::list_installed_namespaces() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> namespaces;
  for (const auto& [ns, node] : index_) {
    if (const Integration* record = graph_.node(node)) namespaces.push_back(record->namespace_());
  }
  return namespaces;
}

// The caller holds mutex_. Without transitive, gives the targets of the matching edges and not the
// start, unless it links to itself. With transitive, walks breadth first, puts the start first and
// gives each record once: if A depends on B and C, and B on C, the walk from A yields A, B and C,
// with C a single time. With no kind given, both kinds are followed.
std::vector<Integration> IntegrationRegistry::records_along(Index from, std::optional<EdgeKind> kind,
                                                            bool transitive) const {
  std::vector<Integration> result;
  if (!graph_.node(from)) return result;
  const auto follows = [&](EdgeKind k) { return !kind || *kind == k; };
  if (!transitive) {
    for (const auto& edge : graph_.outgoing(from)) {
      if (!follows(edge.kind)) continue;
      if (const Integration* record = graph_.node(edge.target)) result.push_back(*record);
    }
    return result;
  }
  // Indexed by slot number, so it must cover freed slots too, which bound() does.
  std::vector<bool> visited(graph_.bound(), false);
  std::deque<Index> queue{from};
  visited[from] = true;
  while (!queue.empty()) {
    const Index n = queue.front();
    queue.pop_front();
    result.push_back(*graph_.node(n));
    for (const auto& edge : graph_.outgoing(n)) {
      if (!follows(edge.kind) || visited[edge.target]) continue;
      // Marked when queued and not when taken out, or a node reached along two paths could enter
      // the queue twice.
      visited[edge.target] = true;
      queue.push_back(edge.target);
    }
  }
  return result;
}

namespace {
std::optional<Index> index_of(const Integration& integration) {
  return integration.node_index();
}
}  // namespace

std::vector<Integration> IntegrationRegistry::dependencies_of(const Integration& integration) const {
  const auto i = index_of(integration);
  if (!i) return {};
  std::lock_guard lock(mutex_);
  return records_along(*i, EdgeKind::DependsOn, false);
}

std::vector<Integration> IntegrationRegistry::dependents_of(const Integration& integration) const {
  const auto i = index_of(integration);
  if (!i) return {};
  std::lock_guard lock(mutex_);
  return records_along(*i, EdgeKind::RequiredBy, false);
}

bool IntegrationRegistry::is_required(const Integration& integration) const {
  const auto i = index_of(integration);
  if (!i) return false;
  std::lock_guard lock(mutex_);
  const auto edges = graph_.outgoing(*i);
  return std::any_of(edges.begin(), edges.end(),
                     [](const auto& e) { return e.kind == EdgeKind::RequiredBy; });
}

// The integration itself comes first in the result, unlike in dependencies_of.
std::vector<Integration> IntegrationRegistry::dependency_walk(const Integration& integration) const {
  const auto i = index_of(integration);
  if (!i) return {};
  std::lock_guard lock(mutex_);
  return records_along(*i, EdgeKind::DependsOn, true);
}

// Following both kinds reaches siblings as well: if A and C both depend on B, the set for A is A,
// B and C, by way of B's RequiredBy edge to C.
std::vector<Integration> IntegrationRegistry::linked_set(const Integration& integration) const {
  const auto i = index_of(integration);
  if (!i) return {};
  std::lock_guard lock(mutex_);
  return records_along(*i, std::nullopt, true);
}

// Puts an operation on the whole linked set of a node, or on none of it. The first loop tests each
// record and returns at the first refusal, before anything has changed; the second loop marks
// them. mutex_ is held across both, so no other operation of this registry can slip in between
// test and mark. On success the handle remembers what was applied, and the marked namespaces are
// returned.
expected<NamespaceSet, std::string> IntegrationRegistry::set_busy_state_in_graph(ExecutionHandle& handle,
                                                                                 BusyOperation operation,
                                                                                 std::uint32_t node) {
  std::lock_guard lock(mutex_);
  bool parent_has_operation = false;
  if (handle.parent()) {
    // The registry's lock is taken first and a handle's lock inside it, here as in release().
    // Taking them the other way round elsewhere could deadlock.
    std::lock_guard parent_lock(handle.parent()->mutex_);
    parent_has_operation = handle.parent()->applied_.has_value();
  }
  if (!graph_.node(node)) return unexpected(std::string(kIntegrationMissing));
  const auto linked = records_along(node, std::nullopt, true);
  for (const auto& record : linked) {
    const BusyState current = record.read_busy_state();
    if (!integration_admission_test(handle.id(), current, operation, parent_has_operation)) {
      return unexpected(std::string(kRefusedBecauseOf) + busy_state_text(current));
    }
  }
  NamespaceSet marked;
  for (const auto& record : linked) {
    record.status().send_modify([&](IntegrationStatus& status) {
      auto* executing = std::get_if<records::integration::Executing>(&status.busy);
      if (operation.kind == BusyOperation::Kind::Execute && executing) {
        // An execution joins those already running on the record, whereas other cases replace the
        // busy state as a whole.
        executing->executions.emplace(operation.namespace_, handle.id());
      } else {
        status.busy = busy_state_for_operation(operation, handle.id());
      }
    });
    emit_busy_state(record);
    marked.insert(record.namespace_());
  }
  {
    std::lock_guard handle_lock(handle.mutex_);
    // operation is moved only here, since the loop above still reads it. The linked records are
    // kept so that release() can compare their status channels with those registered by then.
    handle.applied_ = ExecutionHandle::Applied{{std::move(operation), marked}, linked, shared_from_this()};
  }
  return marked;
}

// Undoes what set_busy_state_in_graph marked for this handle. Records are looked up again by
// namespace because the graph may have changed since, and each is changed only if its status
// channel is one this handle marked. A record registered over a marked one has adopted its
// channel, so it is released too.
void IntegrationRegistry::release(const ExecutionHandle& handle, const AppliedOperation& applied,
                                  const std::vector<Integration>& records) {
  std::lock_guard lock(mutex_);
  std::optional<AppliedOperation> parent;
  if (handle.parent()) {
    std::lock_guard parent_lock(handle.parent()->mutex_);
    if (handle.parent()->applied_) parent = handle.parent()->applied_->applied;
  }
  for (const auto& ns : applied.marked) {
    auto record = record_of(ns);
    if (!record) continue;  // removed meanwhile
    // A record loaded afresh since (a reload) never had this handle's state: leave whatever it holds now.
    const bool marked_here = std::any_of(records.begin(), records.end(), [&](const Integration& r) {
      return r.namespace_() == ns && r.shares_status_with(*record);
    });
    if (!marked_here) continue;
    std::optional<BusyOperation> next;
    // If the parent handle marked this namespace as well, its operation is passed on, so that the
    // new state can take it into account; otherwise next stays empty.
    if (parent && parent->marked.contains(ns)) next = parent->operation;
    record->status().send_modify([&](IntegrationStatus& status) {
      status.busy = released_busy_state(handle.id(), status.busy, applied.operation, next);
    });
    emit_busy_state(*record);
  }
}

bool IntegrationRegistry::refresh_deployed(const Integration& integration) {
  std::lock_guard lock(mutex_);
  std::vector<Index> in_progress;
  return refresh_deployed_locked(integration, in_progress);
}

// Works out the deployed flag with mutex_ held: true when the record's own deploy configuration
// says deployed and the refresh of each direct dependency gives true. Dependencies are refreshed
// first, by recursion. If A depends on B and B is not deployed, B gets false and so does A,
// whatever A's own configuration says. in_progress holds the nodes on the current path.
bool IntegrationRegistry::refresh_deployed_locked(const Integration& integration,
                                                  std::vector<Index>& in_progress) {
  // deployed is optional, so an unknown flag does not equal true and is worked out like a false
  // one.
  if (integration.read_status().deployed == true) return true;
  const auto i = integration.node_index();
  if (!i || !graph_.node(*i)) return false;
  // A dependency cycle (or a self-dependency) reaches an integration whose refresh is still running: it
  // does not hold the others back; its own value comes when its own refresh ends.
  if (std::find(in_progress.begin(), in_progress.end(), *i) != in_progress.end()) return true;
  in_progress.push_back(*i);
  bool all_deployed = true;
  for (const auto& dependency : records_along(*i, EdgeKind::DependsOn, false)) {
    // The loop does not stop at the first false, so the remaining dependencies get their flags
    // refreshed too.
    if (!refresh_deployed_locked(dependency, in_progress)) all_deployed = false;
  }
  // Taken off again so that a dependency shared by two branches is not mistaken for a cycle on the
  // second visit.
  in_progress.pop_back();
  const bool value = all_deployed && integration.deploy_config().deployed;
  integration.status().send_modify([&](IntegrationStatus& status) { status.deployed = value; });
  emit_busy_state(integration);
  return value;
}

void IntegrationRegistry::refresh_deployed_with_dependents(const Integration& integration) {
  std::lock_guard lock(mutex_);
  const auto i = integration.node_index();
  if (!i) return;
  // The walk starts with the integration itself and goes on to direct and indirect dependents.
  // Order is not critical, since each refresh first works through the dependencies of its own
  // record.
  for (const auto& record : records_along(*i, EdgeKind::RequiredBy, true)) {
    std::vector<Index> in_progress;
    refresh_deployed_locked(record, in_progress);  // a flag already true is kept as it is
  }
}

void IntegrationRegistry::mark_undeployed_with_dependents(const Integration& integration) {
  std::lock_guard lock(mutex_);
  mark_undeployed_locked(integration);
}

// The caller holds mutex_. An unknown flag is turned to false and passed on like a true one; a
// record already false ends its branch. If C depends on B and B on A, marking A reaches B and then
// C. The deploy configurations are untouched, so a later refresh can set the flags to true again.
void IntegrationRegistry::mark_undeployed_locked(const Integration& integration) {
  // The flag is false before the walk goes on, so a cycle ends where it started.
  if (integration.read_status().deployed == false) return;
  integration.status().send_modify([](IntegrationStatus& status) { status.deployed = false; });
  emit_busy_state(integration);
  const auto i = integration.node_index();
  if (!i) return;
  for (const auto& dependent : records_along(*i, EdgeKind::RequiredBy, false))
    mark_undeployed_locked(dependent);
}

// Searches the manifests and not the edges, so the answer does not depend on ns being registered.
// A record that lists itself does not count.
bool IntegrationRegistry::is_declared_dependency(std::string_view ns) const {
  std::lock_guard lock(mutex_);
  for (const auto& [other, node] : index_) {
    if (other == ns) continue;
    const Integration* record = graph_.node(node);
    if (record && record->manifest().dependencies.contains(std::string(ns))) return true;
  }
  return false;
}

// Cuts RequiredBy edges from ns to records whose manifest no longer lists it, and returns how many
// went. With three such edges and one dependent that dropped the dependency, the result is 1. The
// DependsOn side is left alone, since rebuild_locked renews it when the dependent is registered
// again.
std::size_t IntegrationRegistry::unlink_undeclared_dependents(std::string_view ns) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(std::string(ns));
  if (it == index_.end() || !graph_.node(it->second)) return 0;
  std::size_t removed = 0;
  for (const auto& edge : graph_.outgoing(it->second)) {
    if (edge.kind != EdgeKind::RequiredBy) continue;
    const Integration* dependent = graph_.node(edge.target);
    if (dependent && dependent->manifest().dependencies.contains(std::string(ns))) continue;
    graph_.remove_edge(edge.edge);
    ++removed;
  }
  return removed;
}

// The names are copied under the registry's lock, which is free again by the time they are
// published.
void emit_installed_integrations(const IntegrationRegistry& registry) {
  hub::handles::publish(window_events::integrations::kInstalledPublished,
                        nlohmann::json(registry.list_installed_namespaces()));
}

void notify(std::string_view text, std::string_view kind) {
  // The payload is an array of the text and an options object: "Done" with kind "success" gives
  // ["Done", {"type": "success"}].
  hub::handles::publish(window_events::pages::kNotify, nlohmann::json::array({text, {{"type", kind}}}));
}

std::vector<EdgeView> IntegrationRegistry::edges() const {
  std::lock_guard lock(mutex_);
  std::vector<EdgeView> result;
  for (const auto& e : graph_.all_edges()) {
    // Both ends can be dereferenced without a test, because remove_node takes a node's edges away
    // with it.
    result.push_back({graph_.node(e.source)->namespace_(), graph_.node(e.target)->namespace_(), e.kind});
  }
  return result;
}

// A name nobody waits for and one whose waiting set has been emptied both give an empty list.
std::vector<std::string> IntegrationRegistry::waiting_for(std::string_view dependency) const {
  std::lock_guard lock(mutex_);
  const auto it = dependents_.find(std::string(dependency));
  if (it == dependents_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::optional<std::uint32_t> IntegrationRegistry::node_of(std::string_view ns) const {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(std::string(ns));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// Fills or refreshes the registry from the installed folder. If the folder cannot be created or
// listed, the registry is emptied and the error returned.
expected<void, std::string> load_installed_integrations(IntegrationRegistry& registry) {
  // The folder is resolved first: once the registry is seen empty, nothing of the application is read.
  const auto installed = installed_integrations_dir();
  // Taken before the folders are read, so that reload can tell records known by now from those
  // registered while the reading goes on.
  const auto before = registry.registered_records();
  std::error_code error;
  std::filesystem::create_directories(installed, error);
  if (error) {
    registry.clear();
    return unexpected("cannot create " + installed.string() + ": " + error.message());
  }
  std::filesystem::directory_iterator entries(installed, error);
  if (error) {
    registry.clear();
    return unexpected("cannot list " + installed.string() + ": " + error.message());
  }
  // The folders are read first; the registry then changes in one step, so that no lookup meanwhile finds
  // an integration missing, and a running operation keeps its integration's node and busy state.
  std::vector<Integration> loaded;
  for (const std::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    // A folder that does not load is passed over, so one broken package does not keep the others
    // out.
    if (auto record = load_installed_integration(entries->path())) loaded.push_back(std::move(*record));
  }
  registry.reload(before, std::move(loaded));
  return {};
}

std::shared_ptr<IntegrationRegistry> integration_registry() {
  // The language runs this initialiser once, and threads that arrive meanwhile wait for it.
  // Nothing called during the load may call integration_registry(), because entering the
  // initialiser again is undefined; that is why the loader gets the registry as an argument.
  static const std::shared_ptr<IntegrationRegistry> registry = [] {
    auto created = IntegrationRegistry::create();
    if (auto loaded = load_installed_integrations(*created); !loaded) {
      hub::handles::fatal("cannot load the installed integrations: " + loaded.error());
    }
    return created;
  }();
  return registry;
}

}  // namespace vortiq::integration::registry
