// The integrations page's requests on one installed integration: deploy, execute, update, uninstall, and
// the queries of its manifest, configurations and the profiles the packages offer. Each runs as its own
// task; which may work on the same integrations at once is the busy state's decision.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/packages/store.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::integration {

using registry::IntegrationRegistry;

// "integration::deploy::req": a forced deploy of the integration, its undeployed dependencies first;
// "<namespace> deploy realizado" or the error, as a notification.
rt::Task<void> on_integration_deploy_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns);
// "integration::execute::req": the linked set Executing, a deploy first when needed, execute.lua; only a
// failure is notified, after the busy marks are given back.
rt::Task<void> execute_integration(std::shared_ptr<IntegrationRegistry> registry, std::string ns);
// "integration::update::post": the linked set Updating, the store's newer package and closure installed,
// the old version's library dependencies that the new closure dropped and nothing declares any more
// uninstalled, then a deploy; only a failure is notified.
rt::Task<void> update_integration(std::shared_ptr<IntegrationRegistry> registry,
                                  std::shared_ptr<packages::PackageStoreState> store, std::string ns);
// "integration::uninstall::req": "Sucesso ao desinstalar <namespace>" when it went.
rt::Task<void> on_integration_uninstall_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns,
                                            bool delete_data);

// Queries; a namespace that is not registered gets no answer.
rt::Task<void> on_integration_manifest_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns);
rt::Task<void> on_integration_deploy_config_req(std::shared_ptr<IntegrationRegistry> registry,
                                                std::string ns);
rt::Task<void> on_integration_user_config_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns);
// Replaces the whole user configuration, sets the deploy record's "deployed" false, sends both, writes both.
rt::Task<void> on_integration_user_config_post(std::shared_ptr<IntegrationRegistry> registry, std::string ns,
                                               nlohmann::json config);

// "integration::user-config::post": [namespace, configuration object]. The pair is one level above the
// configuration, so the configuration is read on its own: one as deep as its file may hold is taken, and
// one deeper keeps the refusal (kUserConfigTooDeep) for the user to be told. Nothing for another shape.
struct UserConfigPost {
  std::string ns;
  expected<nlohmann::json, std::string> config;
};
std::optional<UserConfigPost> parse_user_config_post(std::string_view text);
// The post as read: a configuration that could not be read is not stored, and the user is told why (when
// the namespace is registered).
rt::Task<void> on_integration_user_config_post(std::shared_ptr<IntegrationRegistry> registry,
                                               UserConfigPost post);

inline constexpr std::string_view kUserConfigTooDeep =
    "A configuração não foi salva: ela tem mais níveis aninhados do que podem ser guardados (127)";
// "integrations::profile-list": [[display name, [[entry name, entry path], ...]], ...] for every
// integration whose installed profiles/ folder lists at least one entry.
rt::Task<void> on_integrations_profile_list_req(std::shared_ptr<IntegrationRegistry> registry);

// The profiles/ entries of an installed integration (files and folders alike), or nothing.
std::optional<std::vector<std::pair<std::string, std::string>>> list_integration_profiles(
    const registry::Integration& integration);

}  // namespace vortiq::integration
