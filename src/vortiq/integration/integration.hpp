// The integrations step of the set-up: the registry (loaded before the step goes on) and the listeners of
// the integrations page.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vortiq/integration/packages/store.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::actions::executor::command {
class IntegrationRegistry;
}
namespace vortiq::platform::framework {
class App;
}

namespace vortiq::integration {

using registry::IntegrationRegistry;

// Obtains the process-wide registry (its first use loads every installed integration on the calling
// thread), then registers the package-store listeners and the registry listeners, which share the store's
// state made here.
void register_integrations_listeners();

// The thirteen registry listeners on `app` for `registry` (the set-up passes APP_HANDLE and the
// process-wide ones); updates install through `store`.
void register_registry_listeners(platform::framework::App& app, std::shared_ptr<IntegrationRegistry> registry,
                                 std::shared_ptr<packages::PackageStoreState> store);

using registry::emit_installed_integrations;

// Handlers of the registry listeners.
rt::Task<void> on_installed_integrations_get(std::shared_ptr<IntegrationRegistry> registry);
rt::Task<void> on_integrations_reload_req(std::shared_ptr<IntegrationRegistry> registry);
rt::Task<void> on_integration_busy_get(std::shared_ptr<IntegrationRegistry> registry, std::string ns);

// What a connected integration process needs of the registry (the "/integrations" namespace): lookup,
// its busy state and its changes, and a busy mark under a fresh execution id. `registry` is asked for at
// each lookup, so the port may be made before the registry exists; empty: the process-wide registry.
std::shared_ptr<actions::executor::command::IntegrationRegistry> integration_process_registry(
    std::function<std::shared_ptr<IntegrationRegistry>()> registry = {});

}  // namespace vortiq::integration
