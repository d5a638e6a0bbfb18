#include <algorithm>
#include <cstdio>

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "vortiq/integration/registry/config_files.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/integration/scripts/scripts.hpp"

namespace vortiq::integration::lifecycle {

namespace {

using registry::BusyOperation;

bool counts_as_deployed(IntegrationRegistry& registry, const Integration& integration) {
  // The deployed check does not look below a dependency that already counts as deployed, so an entry of
  // the walk may still be unknown here: work it out now rather than guess.
  if (!integration.read_status().deployed) registry.refresh_deployed(integration);
  return integration.read_status().deployed.value_or(false);
}

void report_write(const expected<void, std::string>& written) {
  if (!written) diag::err(written.error());
}

// deploy.lua of one entry and what it leaves: the records replaced, written and sent.
rt::Task<expected<void, std::string>> deploy_one(Integration entry) {
  VQ_CO_TRY(read_back, co_await scripts::run_deploy_and_read_back(entry));
  read_back->deploy_config.deployed = true;
  VQ_CO_TRY_VOID(registry::create_integration_data_dir(entry));
  entry.set_deploy_config(std::move(read_back->deploy_config));
  entry.set_user_config(std::move(read_back->user_config));
  report_write(registry::write_deploy_config_file(entry));
  report_write(registry::write_user_config_file(entry));
  registry::emit_deploy_config(entry);
  registry::emit_user_config(entry);
  co_return expected<void, std::string>{};
}

}  // namespace

rt::Task<expected<void, std::string>> deploy_integration(std::string ns,
                                                         std::shared_ptr<IntegrationRegistry> registry,
                                                         ExecutionHandlePtr parent, bool force) {
  const auto integration = registry->find_integration(ns);
  if (!integration || !integration->node_index()) co_return unexpected(std::string(kDeployNotFound));
  auto handle = registry::acquire_execution_id(std::move(parent));
  VQ_CO_TRY(marked, registry->set_busy_state_in_graph(*handle, BusyOperation{BusyOperation::Kind::Deploy, ns},
                                                      *integration->node_index()));

  if (counts_as_deployed(*registry, *integration) && !force) co_return expected<void, std::string>{};

  // Forced, the integration's own script runs again whatever its flag says; its undeployed dependencies
  // run first either way, or a deploy the user asked for could end with the integration still undeployed.
  const std::vector<Integration> list = registry->dependency_walk(*integration);
  for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
    const bool requested = entry->same_record(*integration);
    if (!(force && requested) && counts_as_deployed(*registry, *entry)) continue;
    VQ_CO_TRY_VOID(co_await deploy_one(*entry));
    // Worked out again from the record just stored, with those of the integrations waiting on this one.
    registry->refresh_deployed_with_dependents(*entry);
  }
  // The handle goes with this frame, before the caller resumes: the marks are given back by then.
  co_return expected<void, std::string>{};
}

rt::Task<void> deploy_as_requested(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  auto deployed = co_await deploy_integration(ns, std::move(registry), nullptr, true);
  if (deployed) {
    notify(ns + " deploy realizado", "success");
  } else {
    notify(deployed.error(), "error");
  }
}

}  // namespace vortiq::integration::lifecycle
