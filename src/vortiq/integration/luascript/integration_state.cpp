/*
 * Prepares the Lua state for one script run of an integration and reads its configuration back
 * afterwards. create_integration_lua_env binds the busy callbacks, creates the state, then sets
 * the globals integration, user_config and deploy_config in that order; a failed step returns its
 * text and no state. After the script has run, read_back_configs converts the two configuration
 * globals into C++ values. In between, the script works on copies held in Lua.
 */
#include "vortiq/integration/luascript/integration_state.hpp"

#include "vortiq/integration/luascript/config_lua.hpp"
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/registry/busy.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/records/path_text/path_text.hpp"

#include <lua.hpp>

namespace vortiq::integration::luascript {

ScriptIntegration script_integration_of(const registry::Integration& integration) {
  ScriptIntegration bound;
  bound.namespace_ = integration.namespace_();
  // Captured by value: the callbacks are kept in the state's ScriptIntegration and may run after
  // the caller's reference is gone.
  bound.busy_progress = [integration](std::optional<std::int64_t> progress) {
    registry::emit_busy_progress(integration, progress);
  };
  bound.busy_message = [integration](const std::string& text) {
    registry::emit_busy_message(integration, text);
  };
  return bound;
}

LuaState create_lua_state_with_api(const registry::Integration& integration) {
  return create_lua_state_with_api(script_integration_of(integration));
}

namespace {

// Passes the values through protected_call's single data pointer. The two paths are owned, while
// the namespace is borrowed from the integration and must stay alive until the call returns.
struct IntegrationTable {
  std::optional<std::string> resources;
  std::optional<std::string> data;
  const std::string* namespace_;
};

int push_integration_table_fn(lua_State* L) {
  const auto* table = static_cast<const IntegrationTable*>(lua_touserdata(L, 1));
  // Removes the data pointer, already read into table, so that the new table sits at index 1,
  // which the lua_setfield calls below rely on.
  lua_settop(L, 0);
  lua_createtable(L, 0, 3);
  if (table->resources) {
    lua_pushlstring(L, table->resources->data(), table->resources->size());
    lua_setfield(L, 1, "resources");
  }
  if (table->data) {
    lua_pushlstring(L, table->data->data(), table->data->size());
    lua_setfield(L, 1, "data");
  }
  lua_pushlstring(L, table->namespace_->data(), table->namespace_->size());
  lua_setfield(L, 1, "namespace");
  lua_setglobal(L, "integration");
  return 0;
}

// A path's bytes need not be UTF-8 on this platform; nullopt makes the caller leave the field out
// rather than give the script broken text.
std::optional<std::string> text_of(const std::filesystem::path& path) {
  if (!records::path_text::is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

int set_global_fn(lua_State* L) {
  lua_setglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
  return 0;
}

// Sets the value on top of the stack (popped) as a global, protected.
expected<void, std::string> set_global_from_top(lua_State* L, const char* name) {
  lua_pushcfunction(L, set_global_fn);
  lua_pushlightuserdata(L, const_cast<char*>(name));
  // With the function and the name pushed, the value is at -3. A copy is passed because lua_pcall
  // consumes its arguments, and the original stays below.
  lua_pushvalue(L, -3);
  const int status = lua_pcall(L, 2, 0, 0);
  // Success leaves just the original value; failure leaves the error value above it. Either way
  // the stack ends one lower than on entry.
  lua_pop(L, status == LUA_OK ? 1 : 2);
  if (status != LUA_OK) return unexpected(std::string("not enough memory"));
  return {};
}

}  // namespace

expected<LuaState, std::string> create_integration_lua_env(const registry::Integration& integration) {
  LuaState state = create_lua_state_with_api(integration);
  lua_State* L = state.get();
  IntegrationTable table{text_of(registry::installed_integration_dir(integration.manifest()) / "resources"),
                         text_of(registry::integration_data_dir(integration) / "data"),
                         &integration.namespace_()};
  if (!protected_call(L, push_integration_table_fn, &table, 0)) {
    lua_pop(L, 1);
    return unexpected(std::string("not enough memory"));
  }
  // Starts out as success and is filled inside the callbacks, since the configuration is lent to
  // them only for the length of the read.
  expected<void, std::string> converted;
  integration.read_user_config(
      [&](const nlohmann::json& config) { converted = user_config_to_lua(L, config); });
  // Tested before set_global_from_top, which takes whatever is on top: after a failed conversion
  // that need not be the configuration. The same order holds for deploy_config.
  if (!converted) return unexpected(converted.error());
  VQ_TRY_VOID(set_global_from_top(L, "user_config"));
  integration.read_deploy_config(
      [&](const records::integration::DeployConfig& config) { converted = deploy_config_to_lua(L, config); });
  if (!converted) return unexpected(converted.error());
  VQ_TRY_VOID(set_global_from_top(L, "deploy_config"));
  return state;
}

// Both globals must convert, or neither is returned. A script may have replaced them, so the
// converters receive whatever value is there now, nil included.
expected<ConfigsReadBack, std::string> read_back_configs(LuaState& state) {
  lua_State* L = state.get();
  const int base = lua_gettop(L);
  if (!lua_checkstack(L, 3)) return unexpected(std::string("stack overflow"));
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, -1, "deploy_config");
  auto deploy = deploy_config_from_lua(L, -1);
  // The conversion has made C++ values, so the globals table and the configuration can be dropped.
  // Doing it before the check restores the caller's stack on failure as well.
  lua_settop(L, base);
  if (!deploy) return unexpected(deploy.error());
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
  lua_getfield(L, -1, "user_config");
  auto user = user_config_from_lua(L, -1);
  lua_settop(L, base);
  if (!user) return unexpected(user.error());
  return ConfigsReadBack{std::move(*deploy), std::move(*user)};
}

}  // namespace vortiq::integration::luascript
