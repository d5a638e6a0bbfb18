/*
 * Binds window events about integrations to coroutine handlers that share one registry. Set-up
 * obtains the registry and a package store state, registers the store's listeners first and the
 * registry's listeners second, and both sets hold the same two objects. An event's payload is
 * parsed before its handler runs; the handlers here then read or reload the registry and answer by
 * emitting events, so a page learns the result from those and not from a return value. Other
 * operations are only routed from here to their own handlers.
 */
#include "vortiq/integration/integration.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/integration/install/install.hpp"
#include "vortiq/integration/registry/busy.hpp"
#include "vortiq/integration/requests.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration {

namespace window_events = hub::window_events;

namespace {

namespace payload = records::payload;
using nlohmann::json;

void notify_error(std::string_view text) {
  // The payload is a two-element array, the text and then an options object: for the text "x" it
  // is ["x", {"type": "error"}].
  hub::handles::publish(window_events::pages::kNotify, json::array({text, {{"type", "error"}}}));
}

}  // namespace

rt::Task<void> on_installed_integrations_get(std::shared_ptr<IntegrationRegistry> registry) {
  emit_installed_integrations(*registry);
  co_return;
}

rt::Task<void> on_integrations_reload_req(std::shared_ptr<IntegrationRegistry> registry) {
  // The load blocks on files, so it runs in a blocking section instead of on the task's own
  // thread. The lambda keeps its own shared pointer, which holds the registry alive while the load
  // runs.
  auto reload = [registry] { return registry::load_installed_integrations(*registry); };
  const auto loaded = co_await rt::blocking(reload);
  if (!loaded) {
    // A failed load is only printed: no list is sent, so the page keeps showing what it had.
    diag::err(loaded.error());
    co_return;
  }
  emit_installed_integrations(*registry);
}

rt::Task<void> on_integration_busy_get(std::shared_ptr<IntegrationRegistry> registry, std::string ns) {
  const auto integration = registry->find_integration(ns);
  if (!integration) {
    notify_error("integração nao encontrada");
    co_return;
  }
  // This tests for an unknown flag, not a false one: a deployed flag already worked out, true or
  // false, is used as it stands. Working it out first lets the busy state that follows go out with
  // the flag settled.
  if (!integration->read_status().deployed) registry->refresh_deployed(*integration);
  registry::emit_busy_state(*integration);
}

void register_registry_listeners(platform::framework::App& app, std::shared_ptr<IntegrationRegistry> registry,
                                 std::shared_ptr<packages::PackageStoreState> store) {
  namespace listeners = hub::listeners;
  // Adapts a handler taking (registry, namespace) to a listener taking only the namespace. The
  // outer lambda captures by reference because it is used only during this call; the inner one
  // outlives the call, so it copies the registry pointer and the handler.
  auto by_namespace = [&](std::string_view name, auto handler) {
    listeners::listen_task(app, name, payload::parse_json_string,
                           [registry, handler](std::string ns) { return handler(registry, std::move(ns)); });
  };
  listeners::listen_task_unit(app, window_events::integrations::kInstalledGet, payload::parse_json_unit,
                              [registry] { return on_installed_integrations_get(registry); });
  listeners::listen_task_unit(app, window_events::integrations::kReloadReq, payload::parse_json_unit,
                              [registry] { return on_integrations_reload_req(registry); });
  listeners::listen_task_unit(app, window_events::integrations::kImportReq, payload::parse_json_unit,
                              [registry] { return install::on_import_integration_req(registry); });
  listeners::listen_task_unit(app, window_events::integrations::kProfileListReq, payload::parse_json_unit,
                              [registry] { return on_integrations_profile_list_req(registry); });
  by_namespace(window_events::integrations::kDeployConfigReq, on_integration_deploy_config_req);
  by_namespace(window_events::integrations::kManifestReq, on_integration_manifest_req);
  by_namespace(window_events::integrations::kDeployReq, on_integration_deploy_req);
  by_namespace(window_events::integrations::kExecuteReq, execute_integration);
  // An update also needs the package store, which by_namespace does not pass on, so this listener
  // captures both pointers itself.
  listeners::listen_task(
      app, window_events::integrations::kUpdatePost, payload::parse_json_string,
      [registry, store](std::string ns) { return update_integration(registry, store, std::move(ns)); });
  listeners::listen_task_pair(app, window_events::integrations::kUninstallReq,
                              payload::parse_json_string_bool_pair,
                              [registry](std::string ns, bool delete_data) {
                                return on_integration_uninstall_req(registry, std::move(ns), delete_data);
                              });
  by_namespace(window_events::integrations::kBusyGet, on_integration_busy_get);
  by_namespace(window_events::integrations::kUserConfigReq, on_integration_user_config_req);
  listeners::listen_task(
      app, window_events::integrations::kUserConfigPost, parse_user_config_post,
      [registry](UserConfigPost post) { return on_integration_user_config_post(registry, std::move(post)); });
}

void register_integrations_listeners() {
  auto registry = registry::integration_registry();
  auto store = std::make_shared<packages::PackageStoreState>();
  auto& app = hub::handles::app_handle();
  // This call takes copies of the pointers and has to come before the next one, which moves them
  // away and leaves both locals empty.
  packages::register_integration_listeners(app, store, registry);
  register_registry_listeners(app, std::move(registry), std::move(store));
}

}  // namespace vortiq::integration
