// The script host: a fresh Lua 5.4 state for every script run, with the standard libraries (no debug
// library, no loading of compiled C modules, chunks accepted as source text only) and the 25 global host
// functions through which a script works with paths, files, processes, zip archives, downloads and the
// busy message of its integration.
//
// A state belongs to the one thread that runs its script, from creation to closing; host functions may
// block that thread (sleep, execute, download). Lua errors never unwind through C++ frames: every host
// function does its work in C++ and raises its error only after its C++ objects are gone.
#pragma once

#include "vortiq/base/expected.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vortiq::integration::luascript {

class ScriptOutput;

// What the functions bound to the integration (msg, extractzip, download) use of it. Built from the
// integration's record; tests give their own.
struct ScriptIntegration {
  std::string namespace_;
  // The busy progress: -1 while the size is unknown, 0 to 100 per cent, nothing to clear it.
  std::function<void(std::optional<std::int64_t>)> busy_progress;
  // The busy message; prints "<namespace>: <text>" and tells the owners of the busy state.
  std::function<void(const std::string&)> busy_message;
};

// One script state; closed when it goes.
class LuaState {
 public:
  LuaState(LuaState&&) noexcept;
  // The state's output: io.write, io.stdout, io.stderr and warnings go through the diagnostic writer.
  LuaState& operator=(LuaState&&) noexcept;
  ~LuaState();

  lua_State* get() const { return state_; }
  const ScriptIntegration& integration() const { return *integration_; }

 private:
  friend LuaState create_lua_state_with_api(ScriptIntegration integration);
  LuaState(lua_State* state, std::unique_ptr<ScriptIntegration> integration,
           std::unique_ptr<ScriptOutput> output);

  // Closed after the state (the destructor closes the state first): its files write into it to the end.
  std::unique_ptr<ScriptOutput> output_;
  lua_State* state_ = nullptr;
  // Read by the bound host functions through a pointer, so it must not move while the state lives.
  std::unique_ptr<ScriptIntegration> integration_;
};

// A new state with the libraries and the 25 globals. Throws std::runtime_error when Lua cannot even make
// the state (out of memory): an internal fault, not a script error.
LuaState create_lua_state_with_api(ScriptIntegration integration);

// How a script run ended when it failed.
struct ScriptError {
  enum class Kind : std::uint8_t {
    syntax,   // the text does not compile (or is a precompiled chunk)
    runtime,  // an error the script raised or Lua raised, not caught
    host,     // a host function's error, not caught
    memory,   // Lua ran out of memory
  };
  Kind kind = Kind::runtime;
  std::string message;
  std::string traceback;  // for runtime and host errors

  // "syntax error: <message>", "runtime error: <message>\n<traceback>", "<message>\n<traceback>" or
  // "memory error: <message>".
  std::string text() const;
};

// A script text made ready to run in a state under the chunk name "@<label>", so that Lua reports a
// position as "<label>:<line>:".
class LuaChunk {
 public:
  // Runs the chunk once. A text that is a single expression is compiled with "return " in front (so a
  // lone call runs once as an expression); anything else as a block of statements. Returned values are
  // dropped. Precompiled chunks are refused as a syntax error.
  expected<void, ScriptError> evaluate() const;

 private:
  friend LuaChunk lua_load_chunk(LuaState& state, std::string text, std::string_view label);
  LuaChunk(lua_State* state, std::string text, std::string name)
      : state_(state), text_(std::move(text)), name_(std::move(name)) {}
  lua_State* state_;
  std::string text_;
  std::string name_;
};

LuaChunk lua_load_chunk(LuaState& state, std::string text, std::string_view label);

// The null marker (JSON null, an absent value) and the array marker (the metatable of every table made
// from a JSON array or a path list), shared with the conversions of the integration's configurations.
void push_null_marker(lua_State* L);
bool is_null_marker(lua_State* L, int index);
void push_array_marker(lua_State* L);
bool has_array_marker(lua_State* L, int index);

}  // namespace vortiq::integration::luascript
