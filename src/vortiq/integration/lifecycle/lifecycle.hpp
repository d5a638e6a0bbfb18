// The operations that change what is deployed and installed, each under a busy mark of the integration's
// whole linked set (an ExecutionHandle, given back when the operation ends, with success or not):
//   deploy_integration    runs deploy.lua of an integration (and first of its undeployed dependencies)
//                         and keeps what the scripts left in deploy_config and user_config;
//   uninstall_integration removes an integration nothing requires, then the library packages ("dependency"
//                         flag) it leaves unrequired;
//   uninstall_integration_files  uninstall.lua, then the integration's folders.
// An operation started inside another (an execute's deploy, an update's clean-up and deploy) passes the
// enclosing handle as parent and works under its id.
#pragma once

#include <string>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::integration::lifecycle {

using registry::ExecutionHandlePtr;
using registry::Integration;
using registry::IntegrationRegistry;

inline constexpr std::string_view kDeployNotFound = "integration não encontrada";
inline constexpr std::string_view kNamespaceNotFound = "namespace não encontrada";
inline constexpr std::string_view kUninstallReferenced =
    "Não é possível desinstalar a integração, pois ela está sendo referenciada por outras integrações.";

// Every undeployed integration of the dependency walk, farthest first, the integration itself last. Not
// forced: nothing when it counts as deployed; forced: its own deploy.lua runs, deployed or not. Each
// script's deploy_config (stored with "deployed" true) and user_config replace the records, are written to
// the data folder (a failed write is only printed) and sent, and the deployed flags are worked out again.
// The first failure ends the deploy.
rt::Task<expected<void, std::string>> deploy_integration(std::string ns,
                                                         std::shared_ptr<IntegrationRegistry> registry,
                                                         ExecutionHandlePtr parent, bool force);

// The user's deploy request (and the one an installation asks for): a forced deploy, then
// "<namespace> deploy realizado" or the error as a notification.
rt::Task<void> deploy_as_requested(std::shared_ptr<IntegrationRegistry> registry, std::string ns);

// uninstall.lua in a fresh environment, the busy message cleared, then installed/<namespace> and, when
// asked, data/<namespace> removed. A failing script removes nothing.
rt::Task<expected<void, std::string>> uninstall_integration_files(Integration integration, bool delete_data);

// Whether the requested integration was removed (it stays when others require it, with an error
// notification, or when its files could not be removed, with a warning notification).
struct UninstallOutcome {
  bool removed = false;
};

// Passes over a work set (first the namespace; the dependencies of every removed integration join it)
// until a pass removes nothing: the requested integration goes unless something requires it; any other
// goes only when nothing requires it and it carries the "dependency" flag. An integration whose files
// failed to go is not tried again within the same call. Ends with the installed list sent.
rt::Task<expected<UninstallOutcome, std::string>> uninstall_integration(
    std::string ns, std::shared_ptr<IntegrationRegistry> registry, ExecutionHandlePtr parent,
    bool delete_data);

using registry::notify;

}  // namespace vortiq::integration::lifecycle
