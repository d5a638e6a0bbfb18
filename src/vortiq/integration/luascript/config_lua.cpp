/*
 * Converts an integration's two configurations between C++ values and Lua tables. Towards the
 * script, tables are built by C functions run in a protected call, so a Lua error comes back as
 * text. From the script, values are read with raw access that runs no metamethods, and each
 * failure path restores the stack before returning. Null and array markers carry what plain Lua
 * tables cannot express, a present null and an empty array, so both survive the round trip.
 */
#include "vortiq/integration/luascript/config_lua.hpp"

#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/json/error.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/path_text/path_text.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace vortiq::integration::luascript {

namespace {

using nlohmann::json;
using records::integration::DeployConfig;

// ---- To the script: built inside a protected call (running out of memory must not unwind C++ frames).
// The builders hold no object with a destructor.

void push_json(lua_State* L, const json& value) {
  // Each nesting level keeps its table, and for an object also the key, on the stack while it
  // recurses, so room is asked for at every level. luaL_checkstack raises a Lua error when it
  // fails, so this function may run only inside a protected call.
  luaL_checkstack(L, 4, "configuration too deep");
  switch (value.type()) {
    case json::value_t::null:
      push_null_marker(L);
      break;
    case json::value_t::boolean:
      lua_pushboolean(L, value.get<bool>());
      break;
    case json::value_t::number_integer:
      lua_pushinteger(L, value.get<std::int64_t>());
      break;
    case json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // A Lua integer is signed with 64 bits, so larger values become floats: 9223372036854775807
      // stays an integer, while 9223372036854775808 is pushed as a float. Beyond that limit,
      // neighbouring integers can fall on the same float.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        lua_pushinteger(L, static_cast<lua_Integer>(u));
      } else {
        lua_pushnumber(L, static_cast<lua_Number>(u));
      }
      break;
    }
    case json::value_t::number_float:
      lua_pushnumber(L, value.get<double>());
      break;
    case json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      lua_pushlstring(L, s.data(), s.size());
      break;
    }
    case json::value_t::array: {
      lua_createtable(L, static_cast<int>(value.size()), 0);
      lua_Integer i = 0;
      for (auto it = value.begin(); it != value.end(); ++it) {
        push_json(L, *it);
        // lua_rawseti pops the element and stores it in the table below it. The increment comes
        // first, so the first element gets index 1, where Lua sequences start.
        lua_rawseti(L, -2, ++i);
      }
      // Without the marker, an empty array would be an empty table and would be read back as {}
      // instead of [].
      push_array_marker(L);
      lua_setmetatable(L, -2);
      break;
    }
    case json::value_t::object: {
      lua_createtable(L, 0, static_cast<int>(value.size()));
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        lua_pushlstring(L, key.data(), key.size());
        push_json(L, it.value());
        lua_rawset(L, -3);
      }
      break;
    }
    default:
      lua_pushnil(L);  // binary and discarded values never occur in a configuration
  }
}

int push_user_config_fn(lua_State* L) {
  const auto* config = static_cast<const json*>(lua_touserdata(L, 1));
  // The argument slot is cleared so that the result is alone on the stack. The configuration
  // itself stays valid, since push_protected's caller holds it for the whole call.
  lua_settop(L, 0);
  // A configuration that is not an object, such as null, reaches the script as an empty table, so
  // a script can index it either way.
  if (config->is_object()) {
    push_json(L, *config);
  } else {
    lua_createtable(L, 0, 0);
  }
  return 1;
}

int push_deploy_config_fn(lua_State* L) {
  const auto* config = static_cast<const DeployConfig*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  lua_createtable(L, 0, 3);
  if (config->checked_version) {
    lua_pushlstring(L, config->checked_version->data(), config->checked_version->size());
  } else {
    // Storing nil would leave the field out of the table; the marker keeps it present with a null
    // value.
    push_null_marker(L);
  }
  lua_setfield(L, 1, "checked_version");
  lua_createtable(L, static_cast<int>(config->managed_paths.size()), 0);
  lua_Integer i = 0;
  for (const auto& path : config->managed_paths) {
    lua_pushlstring(L, path.native().data(), path.native().size());
    lua_rawseti(L, -2, ++i);
  }
  push_array_marker(L);
  lua_setmetatable(L, -2);
  lua_setfield(L, 1, "managed_paths");
  lua_pushboolean(L, config->deployed);
  lua_setfield(L, 1, "deployed");
  return 1;
}

// On success the built table is left on top of the stack for the caller. On failure the error
// value is copied into the reason and popped, so the stack is as it was before. The const_cast
// only satisfies the C interface: the builders cast the pointer back to const.
expected<void, std::string> push_protected(lua_State* L, lua_CFunction fn, const void* data) {
  if (auto pushed = protected_call(L, fn, const_cast<void*>(data), 1); !pushed) {
    std::string reason = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "not enough memory";
    lua_pop(L, 1);
    return unexpected("serialize error: " + reason);
  }
  return {};
}

// ---- From the script: plain reads that raise nothing.

std::string wrong_type(const std::string& found, std::string_view expected) {
  return "invalid type: " + found + ", expected " + std::string(expected);
}

std::string unsupported(lua_State* L, int index) {
  return "unsupported value type `" + std::string(lua_kind_name(L, index)) + "`";
}

// {10, 20} is an array and {a = 1} an object. A table with both, such as {10, a = 1}, has length 1
// and counts as an array, of which only the sequence is read. An empty table is an array only when
// it carries the marker.
bool reads_as_array(lua_State* L, int index) {
  return lua_rawlen(L, index) > 0 || has_array_marker(L, index);
}

// How a value met inside a table is named in a wrong-type reason.
std::string found_inside(lua_State* L, int index) {
  // A key 3 where a string was wanted ends up as "invalid type: integer `3`, expected a string".
  switch (lua_type(L, index)) {
    case LUA_TNUMBER:
      return std::string(lua_isinteger(L, index) ? "integer `" : "floating point `") + number_text(L, index) +
             "`";
    case LUA_TBOOLEAN:
      return std::string("boolean `") + (lua_toboolean(L, index) ? "true" : "false") + "`";
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      std::string text(s, length);
      return records::path_text::is_valid_utf8(text) ? "string \"" + text + "\"" : "byte array";
    }
    case LUA_TTABLE:
      return reads_as_array(L, index) ? "sequence" : "map";
    case LUA_TLIGHTUSERDATA:
      if (is_null_marker(L, index)) return "Option value";
      break;
    default:
      break;
  }
  return std::string(lua_kind_name(L, index));
}

// Functions, threads and full userdata are refused; light userdata passes only when it is the null
// marker.
bool is_supported(lua_State* L, int index) {
  const int type = lua_type(L, index);
  return type == LUA_TNIL || type == LUA_TBOOLEAN || type == LUA_TNUMBER || type == LUA_TSTRING ||
         type == LUA_TTABLE || is_null_marker(L, index);
}

// Reads a Lua value recursively into JSON. value() chooses by type, and table() surrounds each
// nested read with enter() and leave(). path_ holds the tables now open, from the outermost
// inwards, so one table used by two siblings is accepted while a table reached from inside itself
// is refused.
class Reader {
 public:
  explicit Reader(lua_State* L) : L_(L) {}

  expected<json, std::string> value(int index) {
    // Made absolute because the nested reads push onto the stack, which would shift what a
    // negative index refers to.
    index = lua_absindex(L_, index);
    switch (lua_type(L_, index)) {
      case LUA_TNONE:
      case LUA_TNIL:
        return json(nullptr);
      case LUA_TBOOLEAN:
        return json(static_cast<bool>(lua_toboolean(L_, index)));
      case LUA_TNUMBER: {
        // The integer subtype is kept apart from floats, so 3 is stored as an integer and 3.0 as a
        // floating-point number.
        if (lua_isinteger(L_, index)) return json(static_cast<std::int64_t>(lua_tointeger(L_, index)));
        const double d = lua_tonumber(L_, index);
        // JSON has no way to write infinity or NaN, so these become null.
        return std::isfinite(d) ? json(d) : json(nullptr);
      }
      case LUA_TSTRING: {
        std::size_t length = 0;
        const char* s = lua_tolstring(L_, index, &length);
        std::string text(s, length);
        if (!records::path_text::is_valid_utf8(text))
          return unexpected(wrong_type("byte array", "any valid JSON value"));
        return json(std::move(text));
      }
      case LUA_TTABLE:
        return table(index);
      case LUA_TLIGHTUSERDATA:
        if (is_null_marker(L_, index)) return json(nullptr);
        [[fallthrough]];
      default:
        return unexpected(unsupported(L_, index));
    }
  }

  // Guards against a table inside itself while `index` is read, and against nesting deeper than the
  // configuration files are read back (what is stored must load at the next start).
  expected<void, std::string> enter(int index) {
    const void* table = lua_topointer(L_, index);
    for (const void* open : path_) {
      if (open == table) return unexpected(std::string("recursive table detected"));
    }
    // path_ does not yet hold the table being entered, so max_depth tables may be open at once and
    // the next one is refused. The top-level table counts as one of them when user_config_from_lua
    // reads it.
    if (path_.size() >= static_cast<std::size_t>(vortiq::json::max_depth)) {
      return unexpected(std::string(vortiq::json::msg::recursion_limit));
    }
    // lua_checkstack returns false where luaL_checkstack would raise; this reader runs outside a
    // protected call and holds C++ objects, so it must not raise.
    if (!lua_checkstack(L_, 4)) return unexpected(std::string("recursive table detected"));
    path_.push_back(table);
    return {};
  }
  void leave() { path_.pop_back(); }

 private:
  expected<json, std::string> table(int index) {
    VQ_TRY_VOID(enter(index));
    auto result = reads_as_array(L_, index) ? array(index) : object(index);
    // Runs after a failed read as well, so path_ matches the open tables again. When enter()
    // itself fails, nothing was added and nothing is taken off.
    leave();
    return result;
  }

  expected<json, std::string> array(int index) {
    json items = json::array();
    for (lua_Integer i = 1;; ++i) {
      // Reading stops at the first nil, so {1, nil, 3} gives [1].
      if (lua_rawgeti(L_, index, i) == LUA_TNIL) {
        lua_pop(L_, 1);
        return items;
      }
      auto item = value(-1);
      // The element is popped before its result is checked, so success and failure leave the same
      // stack.
      lua_pop(L_, 1);
      if (!item) return item;
      items.push_back(std::move(*item));
    }
  }

  expected<json, std::string> object(int index) {
    json members = json::object();
    lua_pushnil(L_);
    while (lua_next(L_, index) != 0) {
      // The type is tested before lua_tolstring, which would turn a number key into a string in
      // place and confuse the following lua_next. A table such as {[0] = 1} has length 0, so it is
      // read as an object and fails here.
      if (lua_type(L_, -2) != LUA_TSTRING) {
        std::string reason = wrong_type(found_inside(L_, -2), "a string");
        lua_pop(L_, 2);
        return unexpected(std::move(reason));
      }
      std::size_t length = 0;
      const char* k = lua_tolstring(L_, -2, &length);
      // Copied with its length, so a key containing zero bytes is kept whole.
      std::string key(k, length);
      if (!records::path_text::is_valid_utf8(key)) {
        lua_pop(L_, 2);
        return unexpected(wrong_type("byte array", "a string"));
      }
      auto member = value(-1);
      // Only the value is popped: lua_next needs the key on top to find the next pair. A failure
      // ends the walk and has to pop the key too.
      lua_pop(L_, 1);
      if (!member) {
        lua_pop(L_, 1);
        return member;
      }
      members[key] = std::move(*member);
    }
    return members;
  }

  lua_State* L_;
  std::vector<const void*> path_;
};

}  // namespace

expected<void, std::string> deploy_config_to_lua(lua_State* L, const DeployConfig& config) {
  // Checked before the build starts, because the builder stores the raw bytes and has no way to
  // return this reason itself.
  for (const auto& path : config.managed_paths) {
    if (!records::path_text::is_valid_utf8(path.native())) {
      return unexpected("serialize error: " + std::string(records::path_text::invalid_utf8));
    }
  }
  return push_protected(L, push_deploy_config_fn, &config);
}

expected<void, std::string> user_config_to_lua(lua_State* L, const json& config) {
  return push_protected(L, push_user_config_fn, &config);
}

// The pairs are walked here and not through Reader::value, which would turn a sequence into a JSON
// array. A script that leaves {1, 2} therefore gets an error about the key `1`, and an empty table
// gives {} even when it carries the array marker.
expected<json, std::string> user_config_from_lua(lua_State* L, int index) {
  index = lua_absindex(L, index);
  if (lua_type(L, index) != LUA_TTABLE) {
    return unexpected("deserialize error: " + wrong_type(std::string(lua_kind_name(L, index)), "table"));
  }
  Reader reader(L);
  // The top level is always an object, whatever its keys.
  if (auto entered = reader.enter(index); !entered)
    return unexpected("deserialize error: " + entered.error());
  json members = json::object();
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    std::string failure;
    if (lua_type(L, -2) != LUA_TSTRING) {
      failure = wrong_type(found_inside(L, -2), "a string");
    } else {
      std::size_t length = 0;
      const char* k = lua_tolstring(L, -2, &length);
      std::string key(k, length);
      if (!records::path_text::is_valid_utf8(key)) {
        failure = wrong_type("byte array", "a string");
      } else if (auto member = reader.value(-1)) {
        members[key] = std::move(*member);
      } else {
        failure = member.error();
      }
    }
    // The value goes on both paths and the key only on failure, so a failed read leaves the stack
    // as the caller had it.
    lua_pop(L, 1);
    if (!failure.empty()) {
      lua_pop(L, 1);
      return unexpected("deserialize error: " + failure);
    }
  }
  return members;
}

// managed_paths and deployed must be present, while checked_version may be missing or null and is
// then empty. Fields with other names are ignored, provided their value has a supported type.
expected<DeployConfig, std::string> deploy_config_from_lua(lua_State* L, int index) {
  index = lua_absindex(L, index);
  auto fail = [](std::string reason) { return unexpected("deserialize error: " + std::move(reason)); };
  if (lua_type(L, index) != LUA_TTABLE)
    return fail(wrong_type(std::string(lua_kind_name(L, index)), "table"));
  if (!lua_checkstack(L, 4)) return fail("recursive table detected");
  DeployConfig config;
  bool has_paths = false;
  bool has_deployed = false;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    std::string failure;
    if (lua_type(L, -2) != LUA_TSTRING) {
      failure = wrong_type(found_inside(L, -2), "field identifier");
    } else if (!is_supported(L, -1)) {
      failure = unsupported(L, -1);
    } else {
      const std::string_view key = lua_tostring(L, -2);
      if (key == "checked_version") {
        if (lua_isnil(L, -1) || is_null_marker(L, -1)) {
          config.checked_version.reset();
        } else if (lua_type(L, -1) == LUA_TSTRING) {
          // Stored as JSON text: bytes that are not UTF-8 would make the file unreadable.
          std::string text(lua_tostring(L, -1), lua_rawlen(L, -1));
          if (records::path_text::is_valid_utf8(text)) {
            config.checked_version = std::move(text);
          } else {
            failure = wrong_type("byte array", "a string");
          }
        } else {
          failure = wrong_type(found_inside(L, -1), "a string");
        }
      } else if (key == "managed_paths") {
        // Set before the type is checked, so a field of the wrong type is reported as such and not
        // as missing. An empty table is accepted and gives no paths.
        has_paths = true;
        if (lua_type(L, -1) != LUA_TTABLE) {
          failure = wrong_type(std::string(lua_kind_name(L, -1)), "table");
        } else {
          for (lua_Integer i = 1; failure.empty(); ++i) {
            // Each entry is popped at the end of its round, so the list is on top again and -1
            // still refers to it. With {"a", 5} the second round fails with "invalid type: integer
            // `5`, expected path string".
            if (lua_rawgeti(L, -1, i) == LUA_TNIL) {
              lua_pop(L, 1);
              break;
            }
            if (lua_type(L, -1) == LUA_TSTRING) {
              std::string text(lua_tostring(L, -1), lua_rawlen(L, -1));
              if (records::path_text::is_valid_utf8(text)) {
                config.managed_paths.emplace_back(std::move(text));
              } else {
                failure = wrong_type("byte array", "path string");
              }
            } else {
              failure = wrong_type(found_inside(L, -1), "path string");
            }
            lua_pop(L, 1);
          }
        }
      } else if (key == "deployed") {
        has_deployed = true;
        // Lua's truthiness is not applied: 1 or "true" is refused, since lua_toboolean would take
        // both as true, and 0 as well.
        if (lua_type(L, -1) == LUA_TBOOLEAN) {
          config.deployed = lua_toboolean(L, -1);
        } else {
          failure = wrong_type(found_inside(L, -1), "a boolean");
        }
      }
    }
    lua_pop(L, 1);
    if (!failure.empty()) {
      lua_pop(L, 1);
      return fail(std::move(failure));
    }
  }
  // Checked only after the whole table has been walked, because lua_next visits fields in no fixed
  // order.
  if (!has_paths) return fail("missing field `managed_paths`");
  if (!has_deployed) return fail("missing field `deployed`");
  return config;
}

}  // namespace vortiq::integration::luascript
