// The integration's deploy record and user configuration as Lua values (to the script) and back (after
// deploy.lua). Lists carry the array marker, JSON null and an absent checked_version are the null
// marker. Errors: "serialize error: <reason>" one way, "deserialize error: <reason>" the other.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/records/integration/integration.hpp"

#include <nlohmann/json.hpp>

#include <string>

struct lua_State;

namespace vortiq::integration::luascript {

// Push the converted value on the stack (nothing is pushed on failure).
expected<void, std::string> deploy_config_to_lua(lua_State* L,
                                                 const records::integration::DeployConfig& config);
expected<void, std::string> user_config_to_lua(lua_State* L, const nlohmann::json& config);

// Read the value at `index`; tables are read raw, and a table inside itself is refused.
expected<records::integration::DeployConfig, std::string> deploy_config_from_lua(lua_State* L, int index);
expected<nlohmann::json, std::string> user_config_from_lua(lua_State* L, int index);

}  // namespace vortiq::integration::luascript
