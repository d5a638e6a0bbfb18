#include "vortiq/integration/luascript/integration_state.hpp"

#include "vortiq/integration/registry/busy.hpp"

namespace vortiq::integration::luascript {

ScriptIntegration script_integration_of(const registry::Integration& integration) {
  ScriptIntegration bound;
  bound.namespace_ = integration.namespace_();
  bound.busy_progress = [integration](std::optional<std::int64_t> progress) {
    registry::emit_busy_progress(integration, progress);
  };
  bound.busy_message = [integration](const std::string& text) { registry::emit_busy_message(integration, text); };
  return bound;
}

LuaState create_lua_state_with_api(const registry::Integration& integration) {
  return create_lua_state_with_api(script_integration_of(integration));
}

}  // namespace vortiq::integration::luascript
