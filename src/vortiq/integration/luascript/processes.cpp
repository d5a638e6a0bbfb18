// sleep, pfind, pkill, ppath and execute.
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/platform/process/process_list.hpp"
#include "vortiq/platform/process/spawn.hpp"
#include "vortiq/platform/process/terminate.hpp"
#include "vortiq/records/path_text/path_text.hpp"

#include <chrono>
#include <thread>

namespace vortiq::integration::luascript {

namespace process = platform::process;

// A count of 0 returns at once. 100,000,000 ms sleeps in two steps, 86,400,000 and then
// 13,600,000, and the whole wait blocks the thread that runs the script.
HostResult sleep(Call& call) {
  VQ_TRY(milliseconds, call.count(1));
  // Steps of at most a day keep the deadline arithmetic far from overflow.
  constexpr std::uint64_t day = 24ull * 3600 * 1000;
  std::uint64_t left = *milliseconds;
  while (left > 0) {
    const std::uint64_t step = std::min(left, day);
    std::this_thread::sleep_for(std::chrono::milliseconds(step));
    left -= step;
  }
  return Results{};
}

// Gives the pid of the first entry in list order whose name matches, so with several processes of
// one name the rest are ignored. No match is an empty scalar, not an error as in ppath.
HostResult pfind(Call& call) {
  VQ_TRY(name, call.text(1));
  for (const auto& entry : process::list_processes()) {
    if (process::same_name_ignoring_ascii_case(entry.name, *name)) {
      return Results{Value(Scalar(static_cast<std::int64_t>(entry.pid)))};
    }
  }
  return Results{Value(Scalar())};
}

// The wanted pid is compared with the list before anything is ended, so a number that belongs to
// no listed process does nothing. The script gets the same empty result whether or not a process
// was found.
HostResult pkill(Call& call) {
  VQ_TRY(pid, call.count(1));
  for (const auto& entry : process::list_processes()) {
    if (entry.pid == *pid) {
      process::terminate_process(entry.pid);
      break;
    }
  }
  return Results{};
}

// A pid that is not listed and a process listed without an executable path end in the same error
// below. A path that is not UTF-8 gives an empty scalar instead.
HostResult ppath(Call& call) {
  VQ_TRY(pid, call.count32(1));
  for (const auto& entry : process::list_processes()) {
    if (entry.pid != *pid) continue;
    if (!entry.executable) break;
    if (!records::path_text::is_valid_utf8(*entry.executable)) return Results{Value(Scalar())};
    return Results{Value(Scalar(*entry.executable))};
  }
  return unexpected(deserialize_error("pid nao encontrada"));
}

namespace {

// options.cwd, options.flags and options.env, metatables honoured; the table is argument 1.
int read_options(lua_State* L) {
  lua_getfield(L, 1, "cwd");
  lua_getfield(L, 1, "flags");
  lua_getfield(L, 1, "env");
  return 3;
}

}  // namespace

HostResult execute(Call& call) {
  VQ_TRY(args, call.text_list(2));
  VQ_TRY(has_options, call.optional_table(3));
  VQ_TRY(program, call.bridged(1));

  process::SpawnOptions options;
  if (*has_options) {
    lua_State* L = call.L();
    // Results land just above this mark: with base 3, cwd is at 4, flags at 5 and env at 6.
    const int base = lua_gettop(L);
    if (!lua_checkstack(L, 6)) return unexpected(HostError{"stack overflow"});
    lua_pushcfunction(L, read_options);
    lua_pushvalue(L, 3);
    if (lua_pcall(L, 1, 3, 0) != LUA_OK) return unexpected(HostError{{}, true});
    const int cwd = base + 1, flags = base + 2, env = base + 3;
    // An option of the wrong type is skipped without an error, and the default in SpawnOptions
    // stays.
    if (auto folder = convert_text(L, cwd)) options.cwd = std::move(*folder);
    if (auto words = convert_text_list(L, flags)) {
      for (const auto& word : *words) {
        if (word == "CREATE_NEW_PROCESS_GROUP") options.new_process_group = true;
        // A new console or a detached process: no terminal of ours, a session of its own.
        if (word == "CREATE_NEW_CONSOLE" || word == "DETACHED_PROCESS") options.new_session = true;
        // CREATE_NO_WINDOW: there is no console window to hide here.
      }
    }
    if (lua_type(L, env) == LUA_TTABLE) {
      lua_pushnil(L);
      while (lua_next(L, env) != 0) {
        auto name = convert_text(L, -2);
        auto value = convert_text(L, -1);
        if (name && value) options.env.emplace_back(std::move(*name), std::move(*value));
        // Drops the value but keeps the key, which lua_next needs to find the following pair.
        lua_pop(L, 1);
      }
    }
    lua_settop(L, base);
  }

  // An absent argument list runs the program with no arguments.
  auto result = process::run_and_capture(*program, args->value_or(std::vector<std::string>{}), options);
  // This error means the run itself failed; a program that ran and ended with a nonzero code still
  // returns a table, with success false.
  if (!result) return unexpected(os_error(result.error()));
  Table table;
  // Moves the bytes out of the result, so each stream can be passed through here once.
  auto utf8_or_absent = [](std::string& bytes) {
    return records::path_text::is_valid_utf8(bytes) ? Scalar(std::move(bytes)) : Scalar();
  };
  table.fields = {{"stdout", utf8_or_absent(result->stdout_bytes)},
                  {"stderr", utf8_or_absent(result->stderr_bytes)},
                  {"success", result->exit_code == 0}};
  return Results{Value(std::move(table))};
}

}  // namespace vortiq::integration::luascript
