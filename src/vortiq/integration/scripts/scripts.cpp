#include "vortiq/integration/scripts/scripts.hpp"

#include <fstream>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "vortiq/integration/registry/busy.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/path_text/path_text.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration::scripts {

namespace {

// The source line each loader names, kept stable so scripts' error positions read the same everywhere.
int label_line(Script script) {
  switch (script) {
    case Script::Deploy:
      return 404;
    case Script::Execute:
      return 416;
    case Script::Uninstall:
      return 426;
  }
  return 0;
}

// A run on a thread of its own; a thread the system refuses fails the run instead of the task.
template <class Run>
auto on_thread_of_its_own(Run& run) -> rt::Task<std::invoke_result_t<Run&>> {
  std::string refused;
  try {
    co_return co_await rt::own_thread(run);
  } catch (const std::system_error& e) {
    refused = e.what();
  }
  co_return unexpected(std::move(refused));
}

}  // namespace

std::string_view script_file_name(Script script) {
  switch (script) {
    case Script::Deploy:
      return "deploy.lua";
    case Script::Execute:
      return "execute.lua";
    case Script::Uninstall:
      return "uninstall.lua";
  }
  return {};
}

std::string script_chunk_label(Script script) {
  return "src\\integration\\integration.cpp:" + std::to_string(label_line(script));
}

expected<std::string, std::string> read_integration_script(const Integration& integration,
                                                           std::string_view file) {
  const auto path =
      registry::installed_integration_dir(integration.manifest()) / "scripts" / std::string(file);
  const std::string failure = "Erro ao ler: " + std::string(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) return unexpected(failure);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return unexpected(failure);
  // The byte order mark an editor may put first is no part of the script (Lua's own file loader skips it
  // too), as it is none of the integration's JSON files.
  std::string content(json::without_byte_order_mark(std::move(text).str()));
  if (!records::path_text::is_valid_utf8(content)) return unexpected(failure);
  return content;
}

expected<void, std::string> run_script(LuaState& state, const Integration& integration, Script script) {
  VQ_TRY(text, read_integration_script(integration, script_file_name(script)));
  const auto chunk = luascript::lua_load_chunk(state, std::move(*text), script_chunk_label(script));
  if (auto ran = chunk.evaluate(); !ran) return unexpected(ran.error().text());
  return {};
}

expected<void, std::string> run_deploy_script(LuaState& state, const Integration& integration) {
  return run_script(state, integration, Script::Deploy);
}

rt::Task<expected<void, std::string>> run_integration_script(Integration integration, Script script) {
  auto run = [integration, script]() -> expected<void, std::string> {
    VQ_TRY(state, luascript::create_integration_lua_env(integration));
    VQ_TRY_VOID(run_script(*state, integration, script));
    registry::emit_busy_message(integration, std::nullopt);
    return {};
  };
  co_return co_await on_thread_of_its_own(run);
}

rt::Task<expected<luascript::ConfigsReadBack, std::string>> run_deploy_and_read_back(
    Integration integration) {
  auto run = [integration]() -> expected<luascript::ConfigsReadBack, std::string> {
    VQ_TRY(state, luascript::create_integration_lua_env(integration));
    VQ_TRY_VOID(run_deploy_script(*state, integration));
    registry::emit_busy_message(integration, std::nullopt);
    return luascript::read_back_configs(*state);
  };
  co_return co_await on_thread_of_its_own(run);
}

}  // namespace vortiq::integration::scripts
