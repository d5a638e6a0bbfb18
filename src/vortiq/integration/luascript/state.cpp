/*
 * Builds a Lua state for integration scripts, runs script text in it and turns failures into
 * ScriptError values. create_lua_state_with_api makes the state and lets build_state fill it under
 * a protected call: libraries first, then output routing, the markers' registry entry, the
 * restricted loaders and the host functions. lua_load_chunk pairs a text with a state, and
 * LuaChunk::evaluate compiles and runs it, with message_handler recording the kind, message and
 * traceback while the failing stack still exists. Lua holds raw pointers to the integration and
 * the output, so LuaState keeps both on the heap and closes the state before either goes.
 */
#include "vortiq/integration/luascript/state.hpp"

#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/luascript/script_output.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <stdexcept>

namespace vortiq::integration::luascript {

namespace {

// Its address is the registry key of the array marker; the value is not read. An address cannot
// clash with the string keys other code puts in the registry.
const char array_marker_key = 0;

// ---- Safe mode. These run as ordinary Lua C functions: they hold no C++ objects, so raising is fine.

int disabled_loadlib(lua_State* L) {
  push_error_object(L, "safety error: package.loadlib is disabled in safe mode");
  return lua_error(L);
}

// Stands in for the C searcher. A string result tells require that nothing was found and becomes
// part of its error text, so the script sees why a compiled module was not tried.
int no_c_modules_searcher(lua_State* L) {
  lua_pushliteral(L, "\n\tcan't load C modules in safe mode");
  return 1;
}

// load(chunk [, chunkname [, mode [, env]]]) with the mode forced to text; the original is upvalue 1.
int text_only_load(lua_State* L) {
  const int given = lua_gettop(L);
  // Lua's load treats an env of nil differently from no env, so the stack must not be padded to
  // four. For load(chunk) it becomes chunk, nil, "t", and the original is called with three
  // arguments.
  if (given < 3) lua_settop(L, 3);  // an absent env stays absent: only the first three are filled
  lua_pushliteral(L, "t");
  lua_replace(L, 3);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// loadfile([filename [, mode [, env]]]) with the mode forced to text.
int text_only_loadfile(lua_State* L) {
  const int given = lua_gettop(L);
  // The same rule as in text_only_load, one place lower: mode is argument 2 and env argument 3, so
  // padding stops at 2.
  if (given < 2) lua_settop(L, 2);
  lua_pushliteral(L, "t");
  lua_replace(L, 2);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// Counts the chunk's results, leaving out the file name in slot 1: two results make a top of 3,
// and 2 is returned. Lua comes here directly when the chunk yielded and was resumed.
int dofile_continue(lua_State* L, int, lua_KContext) {
  return lua_gettop(L) - 1;
}

// Loads the file itself instead of calling the library's dofile, which has no mode argument to
// force. No name means standard input, and lua_settop makes sure slot 1 exists for dofile_continue
// to subtract.
int text_only_dofile(lua_State* L) {
  const char* name = luaL_optstring(L, 1, nullptr);
  lua_settop(L, 1);
  if (luaL_loadfilex(L, name, "t") != LUA_OK) return lua_error(L);
  // A plain lua_call would make a yield inside the file an error; the continuation lets a script
  // yield across dofile.
  lua_callk(L, 0, LUA_MULTRET, 0, dofile_continue);
  return dofile_continue(L, 0, 0);
}

// The Lua-file searcher of require, over package.path, loading source text only. Upvalue 1: package.
int text_only_lua_searcher(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  // Read anew on each search, so a script's change to package.path takes effect at the next
  // require.
  lua_getfield(L, lua_upvalueindex(1), "path");
  const char* path = lua_tostring(L, -1);
  if (path == nullptr) return luaL_error(L, "'package.path' must be a string");
  lua_getfield(L, lua_upvalueindex(1), "searchpath");
  lua_pushstring(L, name);
  lua_pushstring(L, path);
  lua_call(L, 2, 2);
  // searchpath returned nil and a message; returning the top value alone hands require that
  // message.
  if (lua_isnil(L, -2)) return 1;  // the list of files tried
  // On success searchpath gives one value and lua_call padded the second with nil; dropping it
  // brings the file name to the top.
  lua_pop(L, 1);
  const char* file = lua_tostring(L, -1);
  // A file that was found but does not compile raises here, so require stops instead of going on
  // to the next searcher.
  if (luaL_loadfilex(L, file, "t") != LUA_OK) {
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), file,
                      lua_tostring(L, -1));
  }
  lua_pushstring(L, file);
  return 2;
}

// print(...) as the standard library's (each argument through tostring, tab-separated), but the line goes
// out whole through the diagnostic writer: the library's several writes per line split and join with
// other threads' lines. The line is built in a Lua buffer, so a failing __tostring leaves no C++ object.
int whole_line_print(lua_State* L) {
  const int n = lua_gettop(L);
  luaL_Buffer line;
  luaL_buffinit(L, &line);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&line, '\t');
    // Pushes the text on top of whatever the buffer keeps on the stack, and luaL_addvalue takes it
    // off again. The arguments stay reachable because i counts from the bottom.
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&line);
  }
  luaL_pushresult(&line);
  std::size_t length = 0;
  const char* text = lua_tolstring(L, -1, &length);
  // The string stays on the stack during the call, which keeps the pointer valid, and the explicit
  // length preserves embedded zero bytes. With no arguments the line is empty.
  diag::out(std::string_view(text, length));
  return 0;
}

// The current global becomes upvalue 1 of the wrapper, so the library must be open before this is
// called.
void wrap_global(lua_State* L, const char* name, lua_CFunction wrapper) {
  lua_getglobal(L, name);
  lua_pushcclosure(L, wrapper, 1);
  lua_setglobal(L, name);
}

// The function is a complete Lua entry point; build_state binds the integration pointer to it as
// upvalue 1.
struct Global {
  const char* name;
  lua_CFunction function;
};

// The 25 globals, in their order; shelllink and symlink are one function.
constexpr Global globals[] = {
    {"pathabs", host_entry<pathabs>},
    {"fileinfo", host_entry<fileinfo>},
    {"sleep", host_entry<sleep>},
    {"pfind", host_entry<pfind>},
    {"pkill", host_entry<pkill>},
    {"ppath", host_entry<ppath>},
    {"shelllink", host_entry<symlink>},
    {"filehash", host_entry<filehash>},
    {"symlink", host_entry<symlink>},
    {"pathfilename", host_entry<pathfilename>},
    {"pathparent", host_entry<pathparent>},
    {"rm", host_entry<rm>},
    {"msg", host_entry<msg>},
    {"move", host_entry<move>},
    {"readdir", host_entry<readdir>},
    {"extractzip", host_entry<extractzip>},
    {"mktmpdir", host_entry<mktmpdir>},
    {"download", host_entry<download>},
    {"exists", host_entry<exists>},
    {"mkdir", host_entry<mkdir>},
    {"read", host_entry<read>},
    {"write", host_entry<write>},
    {"join", host_entry<join>},
    {"execute", host_entry<execute>},
    {"copy", host_entry<copy>},
};

// Builds everything inside a protected call, so that running out of memory is an error, not an abort.
int build_state(lua_State* L) {
  auto* integration = lua_touserdata(L, 1);
  auto* output = static_cast<ScriptOutput*>(lua_touserdata(L, 2));
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_COLIBNAME, luaopen_coroutine, 1);
  luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
  luaL_requiref(L, LUA_IOLIBNAME, luaopen_io, 1);
  luaL_requiref(L, LUA_OSLIBNAME, luaopen_os, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
  luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
  luaL_requiref(L, LUA_LOADLIBNAME, luaopen_package, 1);
  // Drops the library tables and the output pointer, which has already been read into a local.
  // Routing has to come after luaopen_io, since it replaces the files inside io's stream objects.
  lua_settop(L, 1);
  output->route(L);

  // This one empty table is the array marker; has_array_marker recognises it by identity, so it
  // must be created once per state.
  lua_newtable(L);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &array_marker_key);
  install_error_metatable(L);

  // Compiled modules off: no loadlib, no C searchers; the preload and Lua-file searchers stay.
  lua_getglobal(L, LUA_LOADLIBNAME);
  const int package = lua_gettop(L);
  lua_pushcfunction(L, disabled_loadlib);
  lua_setfield(L, package, "loadlib");
  lua_getfield(L, package, "searchers");
  const int searchers = lua_gettop(L);
  lua_pushvalue(L, package);
  lua_pushcclosure(L, text_only_lua_searcher, 1);
  // Lua 5.4 fills searchers with preload, Lua file, C library and all-in-one C library, in that
  // order. Slot 2 gets the text-only version, slot 3 the refusal, and clearing slot 4 ends the
  // list.
  lua_rawseti(L, searchers, 2);
  lua_pushcfunction(L, no_c_modules_searcher);
  lua_rawseti(L, searchers, 3);
  lua_pushnil(L);
  lua_rawseti(L, searchers, 4);
  lua_settop(L, 1);

  // Source text only: precompiled chunks can crash the interpreter.
  wrap_global(L, "load", text_only_load);
  wrap_global(L, "loadfile", text_only_loadfile);
  lua_pushcfunction(L, text_only_dofile);
  lua_setglobal(L, "dofile");
  lua_pushcfunction(L, whole_line_print);
  lua_setglobal(L, "print");

  for (const Global& global : globals) {
    if (global.function == host_entry<symlink> && std::string_view(global.name) == "symlink") {
      // Needs shelllink to be set already, so its entry must stay ahead of symlink in globals.
      // Reusing the value makes the two names compare equal in Lua; a second closure would not.
      lua_getglobal(L, "shelllink");  // one function under two names
    } else {
      lua_pushlightuserdata(L, integration);
      lua_pushcclosure(L, global.function, 1);
    }
    lua_setglobal(L, global.name);
  }
  return 0;
}

// Turns an uncaught error into {kind, message, traceback}; kind is "host" for a host function's error.
int message_handler(lua_State* L) {
  lua_createtable(L, 3, 0);
  const int result = lua_gettop(L);
  if (is_error_object(L, 1)) {
    lua_pushliteral(L, "host");
    lua_rawseti(L, result, 1);
    lua_getiuservalue(L, 1, 1);
  } else {
    lua_pushliteral(L, "runtime");
    lua_rawseti(L, result, 1);
    if (lua_type(L, 1) == LUA_TSTRING || lua_type(L, 1) == LUA_TNUMBER) {
      // Works on a copy, because lua_tostring turns a number into a string in place.
      lua_pushvalue(L, 1);
      lua_tostring(L, -1);
    } else if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) {
      // its text
    } else {
      lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
  }
  lua_rawseti(L, result, 2);
  // Level 1 leaves this handler out of the traceback.
  luaL_traceback(L, L, nullptr, 1);
  lua_rawseti(L, result, 3);
  return 1;
}

// Copies by length, so embedded zero bytes survive. A value that is neither string nor number
// gives an empty text.
std::string string_at(lua_State* L, int index) {
  std::size_t length = 0;
  const char* s = lua_tolstring(L, index, &length);
  return s ? std::string(s, length) : std::string();
}

// Raw access runs no metamethod, so nothing a script defined can raise here, outside a protected
// call. A missing or non-string field reads as empty.
std::string raw_string_field(lua_State* L, int table, int key) {
  lua_rawgeti(L, table, key);
  std::string text = lua_type(L, -1) == LUA_TSTRING ? string_at(L, -1) : std::string();
  lua_pop(L, 1);
  return text;
}

// Expects the loader's message on top of the stack and removes it. Any status other than out of
// memory counts as a syntax error.
ScriptError load_failure(lua_State* L, int status) {
  ScriptError error{status == LUA_ERRMEM ? ScriptError::Kind::memory : ScriptError::Kind::syntax,
                    lua_type(L, -1) == LUA_TSTRING ? string_at(L, -1) : std::string("unknown error"),
                    {}};
  lua_pop(L, 1);
  return error;
}

}  // namespace

LuaState::LuaState(lua_State* state, std::unique_ptr<ScriptIntegration> integration,
                   std::unique_ptr<ScriptOutput> output)
    : output_(std::move(output)), state_(state), integration_(std::move(integration)) {}

// Clearing the other pointer keeps its destructor from closing the state. The integration and
// output objects stay at their heap addresses, so the pointers Lua holds remain valid.
LuaState::LuaState(LuaState&& other) noexcept
    : output_(std::move(other.output_)),
      state_(std::exchange(other.state_, nullptr)),
      integration_(std::move(other.integration_)) {}

LuaState& LuaState::operator=(LuaState&& other) noexcept {
  if (this != &other) {
    // Closing can still run finalizers and flush script files, so the old state goes before its
    // integration and output are replaced.
    if (state_) lua_close(state_);
    state_ = std::exchange(other.state_, nullptr);
    integration_ = std::move(other.integration_);
    output_ = std::move(other.output_);
  }
  return *this;
}

LuaState::~LuaState() {
  if (state_) lua_close(state_);
}

LuaState create_lua_state_with_api(ScriptIntegration integration) {
  auto output = std::make_unique<ScriptOutput>();
  lua_State* L = luaL_newstate();
  if (!L) throw std::runtime_error("cannot create a Lua state");
  // Taken before the unique_ptr is moved from; the object itself does not move.
  ScriptOutput& routed = *output;
  auto owned = std::make_unique<ScriptIntegration>(std::move(integration));
  // Owns L from here on, so the throw below also closes the state; the error text has been copied
  // out by then.
  LuaState state(L, std::move(owned), std::move(output));
  lua_pushcfunction(L, build_state);
  lua_pushlightuserdata(L, const_cast<ScriptIntegration*>(&state.integration()));
  lua_pushlightuserdata(L, &routed);
  if (lua_pcall(L, 2, 0, 0) != LUA_OK)
    throw std::runtime_error("cannot set up a Lua state: " + string_at(L, -1));
  return state;
}

// Only runtime and host errors carry a traceback, so the other kinds leave it out. The last return
// serves a kind outside the enumerators.
std::string ScriptError::text() const {
  switch (kind) {
    case Kind::syntax:
      return "syntax error: " + message;
    case Kind::runtime:
      return "runtime error: " + message + "\n" + traceback;
    case Kind::host:
      return message + "\n" + traceback;
    case Kind::memory:
      return "memory error: " + message;
  }
  return message;
}

// Nothing is compiled yet, so a syntax error first shows in evaluate. The chunk keeps the raw
// state pointer and must not be used after the state is closed.
LuaChunk lua_load_chunk(LuaState& state, std::string text, std::string_view label) {
  return LuaChunk(state.get(), std::move(text), "@" + std::string(label));
}

expected<void, ScriptError> LuaChunk::evaluate() const {
  lua_State* L = state_;
  const int base = lua_gettop(L);
  if (!lua_checkstack(L, 4)) return unexpected(ScriptError{ScriptError::Kind::memory, "stack overflow", {}});
  // The handler must lie below the chunk on the stack, because lua_pcall takes it by position.
  lua_pushcfunction(L, message_handler);
  const int handler = lua_gettop(L);

  // An expression first (a lone call runs as one), else a block; text mode refuses precompiled chunks.
  const std::string expression = "return " + text_;
  int status = luaL_loadbufferx(L, expression.data(), expression.size(), name_.c_str(), "t");
  if (status != LUA_OK) {
    // Drops the first attempt's message: a script that fails both ways is reported with the error
    // for its own text, without the added word.
    lua_pop(L, 1);
    status = luaL_loadbufferx(L, text_.data(), text_.size(), name_.c_str(), "t");
    if (status != LUA_OK) {
      auto error = load_failure(L, status);
      lua_settop(L, base);
      return unexpected(std::move(error));
    }
  }
  status = lua_pcall(L, 0, 0, handler);
  if (status == LUA_OK) {
    lua_settop(L, base);
    return {};
  }
  ScriptError error;
  // A table is message_handler's result. Lua does not call the handler when memory runs out, and
  // an error inside the handler has its own status, so both go to the other branch.
  if (status == LUA_ERRRUN && lua_type(L, -1) == LUA_TTABLE) {
    const int result = lua_gettop(L);
    error.kind =
        raw_string_field(L, result, 1) == "host" ? ScriptError::Kind::host : ScriptError::Kind::runtime;
    error.message = raw_string_field(L, result, 2);
    error.traceback = raw_string_field(L, result, 3);
  } else {
    error.kind = status == LUA_ERRMEM ? ScriptError::Kind::memory : ScriptError::Kind::runtime;
    error.message =
        lua_type(L, -1) == LUA_TSTRING ? string_at(L, -1) : std::string("error in error handling");
  }
  lua_settop(L, base);
  return unexpected(std::move(error));
}

// Unlike nil, this value can be stored in a table without removing the entry. It needs no setup in
// the state.
void push_null_marker(lua_State* L) {
  lua_pushlightuserdata(L, nullptr);
}

bool is_null_marker(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TLIGHTUSERDATA && lua_touserdata(L, index) == nullptr;
}

void push_array_marker(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &array_marker_key);
}

bool has_array_marker(lua_State* L, int index) {
  if (!lua_checkstack(L, 2)) return false;
  // A relative index such as -1 would point elsewhere once the metatable is pushed.
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) return false;
  push_array_marker(L);
  // Compares identity without calling __eq, so another empty metatable does not count as the
  // marker.
  const bool marked = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return marked;
}

}  // namespace vortiq::integration::luascript
