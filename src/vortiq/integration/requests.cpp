/*
 * Answers the integrations page's requests by joining registry lookups, busy marks, package
 * installs, deploys and script runs, and reports back through window events or notifications. Each
 * handler is a coroutine that takes its arguments by value, so they stay alive across suspensions.
 * Execute and update look up the node and record, mark the linked set under an execution handle,
 * and do the rest of their work under that handle. A posted user configuration is split from its
 * namespace by the parser, then stored, announced and written by the two post handlers.
 * Configuration writes and profile listing go through rt::blocking.
 */
#include "vortiq/integration/requests.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <cstdio>

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "vortiq/integration/packages/install_package.hpp"
#include "vortiq/integration/registry/config_files.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/integration/scripts/scripts.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/path_text/path_text.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration {

namespace window_events = hub::window_events;

namespace fs = std::filesystem;
using lifecycle::kNamespaceNotFound;
using registry::BusyOperation;
using registry::NamespaceSet;
using registry::notify;

namespace {

// A failed write reaches the diagnostic log only; the configuration already changed in memory
// stays as it is.
void report_write(const expected<void, std::string>& written) {
  if (!written) diag::err(written.error());
}

bool is_library_package(const registry::Integration& integration) {
  return integration.manifest().flags.contains(std::string(records::integration::dependency_flag));
}

// The next of the old version's dependencies the update may take away: still registered, a library
// package, and declared by no registered integration's manifest.
std::optional<std::string> next_unneeded_dependency(const IntegrationRegistry& registry,
                                                    NamespaceSet& candidates) {
  // Rejected candidates stay in the set, because a later removal can free them. If library a
  // declares library b and nothing else needs either, the first call returns a, and b qualifies
  // once a is uninstalled. Two libraries that declare each other both stay.
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    const auto integration = registry.find_integration(*it);
    if (!integration || !is_library_package(*integration) || registry.is_declared_dependency(*it)) continue;
    // The name is copied before the erase destroys the element, and returning at once means the
    // invalidated iterator is never advanced.
    std::string ns = *it;
    candidates.erase(it);
    return ns;
  }
  return std::nullopt;
}

}  // namespace

rt::Task<void> on_integration_deploy_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  co_await lifecycle::deploy_as_requested(std::move(registry), std::move(ns));
}

rt::Task<void> execute_integration(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  // A coroutine lambda keeps its captures in the lambda object, not in its own frame, so run has
  // to be a named local that outlives the await.
  auto run = [&]() -> rt::Task<expected<void, std::string>> {
    const auto node = registry->node_of(ns);
    const auto integration = registry->find_integration(ns);
    if (!node || !integration) co_return unexpected(std::string(kNamespaceNotFound));
    // Refreshed before the status is read below, since that flag decides whether a deploy comes
    // first.
    registry->refresh_deployed(*integration);
    auto handle = registry::acquire_execution_id();
    VQ_CO_TRY(marked, registry->set_busy_state_in_graph(
                          *handle, BusyOperation{BusyOperation::Kind::Execute, ns}, *node));
    // An unknown flag counts as not deployed. The deploy receives a copy of the handle, so run
    // still holds it while the script executes.
    if (!integration->read_status().deployed.value_or(false)) {
      if (auto deployed = co_await lifecycle::deploy_integration(ns, registry, handle, false); !deployed)
        co_return deployed;
    }
    co_return co_await scripts::run_integration_script(*integration, scripts::Script::Execute);
  };
  // The handle lives in run's frame: its marks are given back before the failure is told.
  if (auto done = co_await run(); !done) notify(done.error(), "error");
}

rt::Task<void> update_integration(std::shared_ptr<IntegrationRegistry> registry,
                                  std::shared_ptr<packages::PackageStoreState> store, std::string ns) {
  const auto node = registry->node_of(ns);
  const auto integration = registry->find_integration(ns);
  if (!node || !integration) {
    notify(kNamespaceNotFound, "error");
    co_return;
  }
  // What the installed version needs, for the clean-up once the new one is in.
  NamespaceSet old_dependencies;
  // Collected before the install can change the graph. The walk yields the integration itself
  // first, hence the filter on ns.
  for (const auto& dependency : registry->dependency_walk(*integration)) {
    if (dependency.namespace_() != ns) old_dependencies.insert(dependency.namespace_());
  }

  // Held outside prepare, unlike in execute_integration, because the deploy after it continues
  // under the same marks.
  auto handle = registry::acquire_execution_id();
  auto prepare = [&]() -> rt::Task<expected<void, std::string>> {
    VQ_CO_TRY(marked, registry->set_busy_state_in_graph(
                          *handle, BusyOperation{BusyOperation::Kind::Update, ns}, *node));
    VQ_CO_TRY(installed, co_await packages::install_package(ns, store, registry, handle));
    // Only former dependencies that left the new closure, are library packages and that nothing declares
    // any more; never an integration the user installed or still needs.
    NamespaceSet candidates;
    // With old dependencies {a, b} and leftovers {b, c}, only b becomes a candidate; c was never
    // needed by the old version and is left alone.
    for (const auto& member : installed->leftover) {
      if (old_dependencies.contains(member)) candidates.insert(member);
    }
    while (auto unneeded = next_unneeded_dependency(*registry, candidates)) {
      // Must come before the uninstall, whose test for dependents reads the graph's edges, where
      // dropped dependencies may still look required.
      registry->unlink_undeclared_dependents(*unneeded);
      VQ_CO_TRY(removed, co_await lifecycle::uninstall_integration(*unneeded, registry, handle, false));
    }
    co_return expected<void, std::string>{};
  };
  if (auto prepared = co_await prepare(); !prepared) {
    // Dropped first, so that the marks are given back before the user hears of the failure.
    handle.reset();
    notify(prepared.error(), "error");
    co_return;
  }
  // Sent before the deploy, so the windows show the new set even if the deploy then fails.
  registry::emit_installed_integrations(*registry);
  auto deployed = co_await lifecycle::deploy_integration(ns, registry, std::move(handle), false);
  if (!deployed) notify(deployed.error(), "error");
}

rt::Task<void> on_integration_uninstall_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns,
                                            bool delete_data) {
  auto outcome = co_await lifecycle::uninstall_integration(ns, registry, nullptr, delete_data);
  // An outcome that succeeded without removing anything is passed over without a notification.
  if (!outcome) {
    notify(outcome.error(), "error");
  } else if (outcome->removed) {
    notify("Sucesso ao desinstalar " + ns, "success");
  }
}

rt::Task<void> on_integration_manifest_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  if (const auto integration = registry->find_integration(ns)) {
    hub::handles::publish_json_text(window_events::integrations::kManifest.with(ns),
                                    records::integration::manifest_to_json_text(integration->manifest()));
  }
  // With no co_await in the body, this statement is what makes the function a coroutine.
  co_return;
}

rt::Task<void> on_integration_deploy_config_req(std::shared_ptr<IntegrationRegistry> registry,
                                                std::string ns) {
  if (const auto integration = registry->find_integration(ns)) registry::emit_deploy_config(*integration);
  co_return;
}

rt::Task<void> on_integration_user_config_req(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  if (const auto integration = registry->find_integration(ns)) registry::emit_user_config(*integration);
  co_return;
}

rt::Task<void> on_integration_user_config_post(std::shared_ptr<IntegrationRegistry> registry, std::string ns,
                                               nlohmann::json config) {
  const auto integration = registry->find_integration(ns);
  if (!integration) co_return;
  integration->set_user_config(std::move(config));
  // Under the write lock: a deploy that ends meanwhile keeps its managed paths and version.
  integration->modify_deploy_config(
      [](registry::DeployConfig& deploy_config) { deploy_config.deployed = false; });
  // Both events go out from memory before the files are written, so they do not depend on the
  // write succeeding.
  registry::emit_user_config(*integration);
  registry::emit_deploy_config(*integration);
  auto write = [record = *integration] {
    // A missing data folder means nothing was ever written for it: the configuration stays in memory.
    if (!fs::is_directory(registry::integration_data_dir(record))) return;
    // The two writes are independent: a failure of the first is logged and the second is still
    // tried.
    report_write(registry::write_user_config_file(record));
    report_write(registry::write_deploy_config_file(record));
  };
  co_await rt::blocking(write);
}

std::optional<UserConfigPost> parse_user_config_post(std::string_view text) {
  json::TextReader r(text);
  // False both for a read error and for the end of the array, as either one means a required
  // element is absent.
  const auto element_follows = [&r] {
    auto more = r.next_element();
    return more && *more;
  };
  if (!r.begin_array() || !element_follows()) return std::nullopt;
  auto ns = json::read_string(r);
  if (!ns || !element_follows()) return std::nullopt;
  // Skipping counts no depth: the configuration's own text is read apart below.
  const std::size_t start = r.mark().offset;
  // Skipping only finds where the configuration ends. In ["ns",{"a":1}] it runs from offset 6 to
  // 13, so the seven characters {"a":1} are parsed on their own.
  if (!r.skip()) return std::nullopt;
  const std::size_t end = r.mark().offset;
  // Exactly two elements are accepted: a third one, or text after the closing bracket, refuses the
  // post.
  if (auto more = r.next_element(); !more || *more || !r.finish()) return std::nullopt;
  auto config = json::from_text(text.substr(start, end - start), json::read_object);
  if (config) return UserConfigPost{std::move(*ns), std::move(*config)};
  // Excess depth alone keeps the namespace with a message; a malformed configuration, or one that
  // is not an object, yields nothing.
  if (config.error().kind() != json::Error::Kind::too_deep) return std::nullopt;
  return UserConfigPost{std::move(*ns), unexpected(std::string(kUserConfigTooDeep))};
}

rt::Task<void> on_integration_user_config_post(std::shared_ptr<IntegrationRegistry> registry,
                                               UserConfigPost post) {
  if (post.config) {
    co_await on_integration_user_config_post(std::move(registry), std::move(post.ns),
                                             std::move(*post.config));
  } else if (registry->find_integration(post.ns)) {
    notify(post.config.error(), "error");
  }
}

std::optional<std::vector<std::pair<std::string, std::string>>> list_integration_profiles(
    const registry::Integration& integration) {
  const fs::path folder = registry::installed_integration_dir(integration.manifest()) / "profiles";
  std::error_code error;
  fs::directory_iterator it(folder, error);
  // A missing or unreadable profiles folder ends here, giving the same result as an empty one.
  if (error) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    // A failed step ends the listing but keeps the entries gathered so far.
    if (error) break;
    const std::string name = it->path().filename().native();
    const std::string path = it->path().native();
    // The JSON library's serialiser throws on invalid UTF-8 by default, so one such name could
    // cost the whole list.
    if (!records::path_text::is_valid_utf8(name) || !records::path_text::is_valid_utf8(path)) continue;
    entries.emplace_back(name, path);
  }
  if (entries.empty()) return std::nullopt;
  return entries;
}

rt::Task<void> on_integrations_profile_list_req(std::shared_ptr<IntegrationRegistry> registry) {
  auto build = [registry] {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& ns : registry->list_installed_namespaces()) {
      const auto integration = registry->find_integration(ns);
      // The registry's lock is taken separately for the listing and for each lookup, so an
      // integration may have left in between.
      if (!integration) continue;
      auto entries = list_integration_profiles(*integration);
      if (!entries) continue;
      nlohmann::json listed = nlohmann::json::array();
      for (auto& [name, path] : *entries) listed.push_back({name, path});
      // Braces around a string and an array build a JSON array, not an object, giving for example
      // ["App", [["a.json", "/x/a.json"]]].
      list.push_back({integration->manifest().name, listed});
    }
    return list;
  };
  const auto list = co_await rt::blocking(build);
  // Published even when no integration offers profiles, as an empty array.
  hub::handles::publish(window_events::integrations::kProfileList, list);
}

}  // namespace vortiq::integration
