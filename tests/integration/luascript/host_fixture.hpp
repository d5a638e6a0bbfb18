// A script state with a recording integration, a temporary folder as working place, and a way to run
// a script and read back what it left in the global `out`.
#pragma once

#include "vortiq/integration/luascript/state.hpp"

#include <lua.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::integration::luascript::testing {

namespace fs = std::filesystem;

struct Recorded {
  std::mutex mutex;
  std::vector<std::optional<std::int64_t>> progress;
  std::vector<std::string> messages;
  std::function<void(std::optional<std::int64_t>)> on_progress;  // called after recording
};

inline ScriptIntegration recording_integration(Recorded& recorded) {
  ScriptIntegration integration;
  integration.namespace_ = "tester";
  integration.busy_progress = [&recorded](std::optional<std::int64_t> value) {
    {
      std::lock_guard lock(recorded.mutex);
      recorded.progress.push_back(value);
    }
    if (recorded.on_progress) recorded.on_progress(value);
  };
  integration.busy_message = [&recorded](const std::string& text) {
    std::lock_guard lock(recorded.mutex);
    recorded.messages.push_back(text);
  };
  return integration;
}

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir = fs::temp_directory_path() / ("vortiq-luascript-" + std::to_string(::getpid())) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    state.emplace(create_lua_state_with_api(recording_integration(recorded)));
    lua_pushstring(state->get(), dir.c_str());
    lua_setglobal(state->get(), "dir");
  }
  void TearDown() override {
    state.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    fs::remove(dir.parent_path(), ignored);  // this process's folder, once no other test of it is left there
  }

  // Evaluates the script; "error: <text>" when it fails, else tostring(out).
  std::string run(const std::string& script) {
    auto done = lua_load_chunk(*state, script, "test.lua").evaluate();
    if (!done) return "error: " + done.error().text();
    lua_State* L = state->get();
    lua_getglobal(L, "out");
    std::string text = luaL_tolstring(L, -1, nullptr);
    lua_pop(L, 2);
    return text;
  }

  std::string path(const std::string& name) const { return (dir / name).string(); }

  Recorded recorded;
  std::optional<LuaState> state;
  fs::path dir;
};

// Lua's long-bracket form of a text, so that paths and bytes need no escaping in scripts.
inline std::string lua_quoted(const std::string& text) {
  return "[==[" + text + "]==]";
}

}  // namespace vortiq::integration::luascript::testing
