#include "vortiq/integration/integration.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/integration/registry/busy.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration {

namespace {

namespace payload = records::payload;
using nlohmann::json;

void notify_error(std::string_view text) {
  (void)hub::handles::app_handle().emit("notification::notify", json::array({text, {{"type", "error"}}}));
}

}  // namespace

void emit_installed_integrations(const IntegrationRegistry& registry) {
  (void)hub::handles::app_handle().emit("c::integrations::installed-integrations::post",
                                        json(registry.list_installed_namespaces()));
}

rt::Task<void> on_installed_integrations_get(std::shared_ptr<IntegrationRegistry> registry) {
  emit_installed_integrations(*registry);
  co_return;
}

rt::Task<void> on_integrations_reload_req(std::shared_ptr<IntegrationRegistry> registry) {
  auto reload = [registry] { return registry::load_installed_integrations(*registry); };
  const auto loaded = co_await rt::blocking(reload);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().c_str());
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
  if (!integration->read_status().deployed) registry->refresh_deployed(*integration);
  registry::emit_busy_state(*integration);
}

void register_registry_listeners(platform::framework::App& app, std::shared_ptr<IntegrationRegistry> registry) {
  namespace listeners = hub::listeners;
  listeners::listen_task_unit(app, "s::integrations::installed-integrations::get", payload::parse_json_unit,
                              [registry] { return on_installed_integrations_get(registry); });
  listeners::listen_task_unit(app, "integrations::reload::req", payload::parse_json_unit,
                              [registry] { return on_integrations_reload_req(registry); });
  listeners::listen_task(app, "s::integration::busy::get", payload::parse_json_string,
                         [registry](std::string ns) { return on_integration_busy_get(registry, std::move(ns)); });
}

void register_integrations_listeners() {
  auto registry = registry::integration_registry();
  register_registry_listeners(hub::handles::app_handle(), std::move(registry));
}

}  // namespace vortiq::integration
