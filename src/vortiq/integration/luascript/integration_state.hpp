// The script state of an installed integration: msg, extractzip and download report on that
// integration's busy events.
#pragma once

#include "vortiq/integration/luascript/state.hpp"
#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::luascript {

// Progress and messages through emit_busy_progress and emit_busy_message of the record (a shared copy).
ScriptIntegration script_integration_of(const registry::Integration& integration);

LuaState create_lua_state_with_api(const registry::Integration& integration);

// The environment of one script run: the state above with the globals
//   integration    {resources = <installed folder>/resources, data = <data folder>/data, namespace = ...}
//   user_config    the user configuration (user_config_to_lua)
//   deploy_config  the deploy record (deploy_config_to_lua)
// each a copy made now. A path that is not UTF-8 leaves its field nil. Blocks on the configuration
// locks: call it where blocking is allowed.
expected<LuaState, std::string> create_integration_lua_env(const registry::Integration& integration);

// After a deploy script: the globals deploy_config and user_config read back (raw), deploy_config first.
struct ConfigsReadBack {
  records::integration::DeployConfig deploy_config;
  nlohmann::json user_config;
};
expected<ConfigsReadBack, std::string> read_back_configs(LuaState& state);

}  // namespace vortiq::integration::luascript
