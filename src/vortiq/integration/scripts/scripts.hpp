// The three scripts of an integration package (scripts/deploy.lua, execute.lua, uninstall.lua under its
// installed folder) and how one run goes: a fresh script environment, the script read whole as UTF-8 text
// and run as a chunk with a fixed label, the environment dropped afterwards. Nothing is cached between runs.
#pragma once

#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/luascript/integration_state.hpp"
#include "vortiq/integration/registry/integration.hpp"
#include "vortiq/rt/task.hpp"

namespace vortiq::integration::scripts {

using luascript::LuaState;
using registry::Integration;

enum class Script { Deploy, Execute, Uninstall };

// "deploy.lua", "execute.lua", "uninstall.lua".
std::string_view script_file_name(Script script);
// The chunk label Lua reports positions with: "src\integration\integration.cpp:<line>".
std::string script_chunk_label(Script script);

// The text of installed/<namespace>/scripts/<file>; "Erro ao ler: <file>" when it is missing, unreadable
// or not UTF-8 (the system's reason is dropped).
expected<std::string, std::string> read_integration_script(const Integration& integration,
                                                           std::string_view file);

// Blocking forms, for code already on a blocking thread: the script read and run in `state`; the error is
// the display text of the failure ("Erro ao ler: ...", "syntax error: ...", "runtime error: ...", ...).
expected<void, std::string> run_script(LuaState& state, const Integration& integration, Script script);
expected<void, std::string> run_deploy_script(LuaState& state, const Integration& integration);

// One whole run on a thread of its own (environment built, script run, busy message cleared after a
// success, environment closed), so a state never changes threads and a run that lasts for ever (a script
// waiting on a program) never holds a thread of the blocking pool that saves and edits need.
rt::Task<expected<void, std::string>> run_integration_script(Integration integration, Script script);

// deploy.lua's run: as above, then deploy_config and user_config read back from the script's globals
// before the environment goes (a conversion error fails the run after the busy message was cleared).
rt::Task<expected<luascript::ConfigsReadBack, std::string>> run_deploy_and_read_back(Integration integration);

}  // namespace vortiq::integration::scripts
