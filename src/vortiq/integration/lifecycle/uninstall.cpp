/*
 * Removes an integration and then the library packages that its removal leaves unrequired, running
 * each one's uninstall script before deleting its folders. The linked set is marked busy first,
 * and a work set of namespaces is then gone through in passes until one removes nothing. A removed
 * integration puts its dependencies into the set, so a chain is taken down from the dependent side
 * to the dependency side. The registry entry goes only after the files have gone, which keeps a
 * failed removal listed.
 */
#include <set>

#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/integration/scripts/scripts.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration::lifecycle {

namespace {

using registry::BusyOperation;
using registry::NamespaceSet;

bool is_library_package(const Integration& integration) {
  return integration.manifest().flags.contains(std::string(records::integration::dependency_flag));
}

}  // namespace

// The script has to run first because it is part of the folder about to be deleted. Its failure
// returns before anything is removed.
rt::Task<expected<void, std::string>> uninstall_integration_files(Integration integration, bool delete_data) {
  if (auto ran = co_await scripts::run_integration_script(integration, scripts::Script::Uninstall); !ran)
    co_return ran;
  auto remove = [integration, delete_data] {
    return registry::remove_integration_folders(integration, delete_data);
  };
  co_return co_await rt::blocking(remove);
}

rt::Task<expected<UninstallOutcome, std::string>> uninstall_integration(
    std::string ns, std::shared_ptr<IntegrationRegistry> registry, ExecutionHandlePtr parent,
    bool delete_data) {
  const auto node = registry->node_of(ns);
  if (!node) co_return unexpected(std::string(kNamespaceNotFound));
  auto handle = registry::acquire_execution_id(std::move(parent));
  VQ_CO_TRY(marked, registry->set_busy_state_in_graph(
                        *handle, BusyOperation{BusyOperation::Kind::Uninstall, ns}, *node));

  UninstallOutcome outcome;
  NamespaceSet work{ns};
  NamespaceSet failed;  // their files did not go: running uninstall.lua again would only repeat the warning
  bool first = true;
  bool changed = true;
  while (changed) {
    changed = false;
    // The set is copied because the loop body erases from it and inserts into it. Take A requiring
    // library B: pass one removes A and adds B, pass two removes B, and pass three changes nothing
    // and ends the loop.
    const NamespaceSet pass = work;
    for (const auto& current : pass) {
      // Only the first iteration sees true, and the first pass holds just the requested namespace,
      // so this marks exactly that one.
      const bool requested = std::exchange(first, false);
      const auto integration = registry->find_integration(current);
      if (!integration || failed.contains(current)) continue;
      // A dependency still required stays in the work set, so a later pass tries it again once
      // whatever requires it has gone.
      if (registry->is_required(*integration)) {
        if (requested) notify(kUninstallReferenced, "error");
        continue;
      }
      if (!requested && !is_library_package(*integration)) continue;
      if (auto removed = co_await uninstall_integration_files(*integration, delete_data); !removed) {
        notify(removed.error(), "warning");
        failed.insert(current);
        continue;
      }
      work.erase(current);
      for (const auto& dependency : integration->manifest().dependencies) work.insert(dependency);
      registry->remove_from_registry(current);
      if (requested) outcome.removed = true;
      changed = true;
    }
  }
  registry::emit_installed_integrations(*registry);
  // The marks are given back only after the list has been sent, and before the caller resumes with
  // the outcome.
  handle.reset();
  co_return outcome;
}

}  // namespace vortiq::integration::lifecycle
