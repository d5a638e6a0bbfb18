// The script state of an installed integration: msg, extractzip and download report on that
// integration's busy events.
#pragma once

#include "vortiq/integration/luascript/state.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::luascript {

// Progress and messages through emit_busy_progress and emit_busy_message of the record (a shared copy).
ScriptIntegration script_integration_of(const registry::Integration& integration);

LuaState create_lua_state_with_api(const registry::Integration& integration);

}  // namespace vortiq::integration::luascript
