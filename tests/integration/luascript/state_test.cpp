// The state: libraries, safe mode, evaluation rules, error texts and error objects.
#include "host_fixture.hpp"
#include "output_capture.hpp"

#include <fcntl.h>

#include <fstream>
#include <future>
#include <thread>

namespace vortiq::integration::luascript::testing {
namespace {

using StateTest = HostTest;

TEST_F(StateTest, HasTheLibrariesButNoDebugAndTheGlobalsInPlace) {
  EXPECT_EQ(
      run("out = type(coroutine) .. type(table) .. type(io) .. type(os) .. type(string) .. type(utf8) .. "
          "type(math) .. type(package) .. type(debug)"),
      "tabletabletabletabletabletabletabletablenil");
  const char* globals[] = {"pathabs",    "fileinfo",  "sleep",    "pfind",   "pkill",
                           "ppath",      "shelllink", "filehash", "symlink", "pathfilename",
                           "pathparent", "rm",        "msg",      "move",    "readdir",
                           "extractzip", "mktmpdir",  "download", "exists",  "mkdir",
                           "read",       "write",     "join",     "execute", "copy"};
  for (const char* name : globals) {
    EXPECT_EQ(run(std::string("out = type(") + name + ")"), "function") << name;
  }
  EXPECT_EQ(run("out = rawequal(symlink, shelllink)"), "true");
}

TEST_F(StateTest, CompiledModulesAreOff) {
  EXPECT_EQ(run("local ok, e = pcall(package.loadlib, 'libc.so.6', 'puts') out = tostring(e)"),
            "safety error: package.loadlib is disabled in safe mode");
  const std::string missing = run("local ok, e = pcall(require, 'no_such_module_here') out = e");
  EXPECT_NE(missing.find("can't load C modules in safe mode"), std::string::npos) << missing;
  EXPECT_NE(missing.find("no field package.preload['no_such_module_here']"), std::string::npos) << missing;
  EXPECT_EQ(run("out = #package.searchers"), "3");

  std::ofstream(dir / "helper.lua") << "return { answer = 42 }";
  EXPECT_EQ(run("package.path = dir .. '/?.lua' out = require('helper').answer"), "42");
}

TEST_F(StateTest, PrecompiledChunksAreRefusedEverywhere) {
  // A chunk text with the signature is a syntax error, not run.
  auto refused = lua_load_chunk(*state, "\x1bLua\x54", "test.lua").evaluate();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ScriptError::Kind::syntax);
  EXPECT_EQ(refused.error().text().rfind("syntax error: ", 0), 0u) << refused.error().text();

  EXPECT_EQ(run("local f, e = load(string.dump(function() return 1 end)) out = e"),
            "attempt to load a binary chunk (mode is 't')");
  EXPECT_EQ(run("local f = load('return 7', 'x', 'b') out = f and f()"), "7");  // the mode is forced to text
  EXPECT_EQ(run("local env = {v = 5} out = load('return v', 'x', 't', env)()"), "5");
  EXPECT_EQ(run("out = load('return 6')()"), "6");

  std::ofstream(dir / "compiled.lua", std::ios::binary) << "\x1bLua";
  EXPECT_NE(run("local f, e = loadfile(dir .. '/compiled.lua') out = e").find("binary chunk"),
            std::string::npos);
  EXPECT_NE(run("local ok, e = pcall(dofile, dir .. '/compiled.lua') out = e").find("binary chunk"),
            std::string::npos);
  EXPECT_NE(run("package.path = dir .. '/?.lua' local ok, e = pcall(require, 'compiled') out = e")
                .find("error loading module 'compiled'"),
            std::string::npos);
}

TEST_F(StateTest, ExpressionsRunOnceAndReturnedValuesAreDropped) {
  ASSERT_EQ(run("calls = 0 function count() calls = calls + 1 return calls end"), "nil");
  ASSERT_EQ(run("count()"), "nil");
  EXPECT_EQ(run("out = calls"), "1");
  EXPECT_EQ(run("do return 1, 2, 3 end"), "1");  // out is still the 1 from before: nothing else changed
  EXPECT_EQ(run(""), "1");
}

TEST_F(StateTest, FailuresHaveTheirTexts) {
  struct Case {
    std::string script;
    ScriptError::Kind kind;
    std::string starts_with;
  };
  const Case cases[] = {
      {"x = = 1", ScriptError::Kind::syntax, "syntax error: test.lua:1:"},
      {"local a = 1\nlocal b = 2\nerror('boom')", ScriptError::Kind::runtime,
       "runtime error: test.lua:3: boom\nstack traceback:"},
      {"error({})", ScriptError::Kind::runtime,
       "runtime error: (error object is a table value)\nstack traceback:"},
      {"sleep()", ScriptError::Kind::host,
       "bad argument #1: error converting Lua nil to unsigned integer (expected number or string coercible "
       "to "
       "number)\nstack traceback:"},
  };
  for (const auto& c : cases) {
    auto done = lua_load_chunk(*state, c.script, "test.lua").evaluate();
    ASSERT_FALSE(done) << c.script;
    EXPECT_EQ(done.error().kind, c.kind) << c.script;
    EXPECT_EQ(done.error().text().rfind(c.starts_with, 0), 0u) << done.error().text();
  }
}

TEST_F(StateTest, HostErrorsAreObjectsAScriptCanCatch) {
  EXPECT_EQ(run("local ok, e = pcall(sleep) out = tostring(ok) .. '|' .. type(e) .. '|' .. tostring(e)"),
            "false|userdata|bad argument #1: error converting Lua nil to unsigned integer (expected number "
            "or string "
            "coercible to number)");
  EXPECT_EQ(run("local ok, e = pcall(ppath, 'x') out = 'failed: ' .. e"),
            "failed: bad argument #1: error converting Lua string to 32-bit unsigned integer (expected "
            "number or string "
            "coercible to number)");
  // Rethrown, the object keeps its kind.
  auto rethrown = lua_load_chunk(*state, "local ok, e = pcall(copy, 'a') error(e)", "test.lua").evaluate();
  ASSERT_FALSE(rethrown);
  EXPECT_EQ(rethrown.error().kind, ScriptError::Kind::host);
  EXPECT_EQ(rethrown.error().message,
            "bad argument #2: error converting Lua nil to string (expected string or number)");
}

// Lua's allocator with a ceiling, to make allocations fail on purpose.
struct LimitedAllocator {
  lua_Alloc original;
  void* original_data;
  std::size_t used = 0;
  std::size_t limit = 0;

  static void* allocate(void* data, void* block, std::size_t old_size, std::size_t new_size) {
    auto* self = static_cast<LimitedAllocator*>(data);
    const std::size_t previous = block ? old_size : 0;
    if (new_size > previous && self->used + (new_size - previous) > self->limit) return nullptr;
    void* result = self->original(self->original_data, block, old_size, new_size);
    if (result || new_size == 0) self->used = self->used - previous + new_size;
    return result;
  }
};

TEST_F(StateTest, RunningOutOfMemoryIsAnErrorNotACrash) {
  lua_State* L = state->get();
  LimitedAllocator limited{};
  limited.original = lua_getallocf(L, &limited.original_data);
  limited.used = static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + 64 * 1024;
  limited.limit = limited.used + 1024 * 1024;
  lua_setallocf(L, LimitedAllocator::allocate, &limited);

  auto script = lua_load_chunk(*state, "local s = string.rep('x', 64 * 1024 * 1024)", "test.lua").evaluate();
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().kind, ScriptError::Kind::memory);
  EXPECT_EQ(script.error().text(), "memory error: not enough memory");

  // A host function whose results cannot be pushed fails in the script, which can catch it.
  for (int i = 0; i < 2000; ++i) std::ofstream(dir / ("entry-with-a-long-name-" + std::to_string(i)));
  EXPECT_EQ(
      run("local hold = {} local ok, e = pcall(function() for i = 1, 100 do hold[i] = readdir(dir) end end) "
          "hold = nil collectgarbage() out = tostring(ok) .. ' ' .. tostring(e)"),
      "false not enough memory");
  lua_setallocf(L, limited.original, limited.original_data);
}

TEST_F(StateTest, StatesAreNeverShared) {
  ASSERT_EQ(run("shared = 'yes'"), "nil");
  Recorded other_recorded;
  auto other = create_lua_state_with_api(recording_integration(other_recorded));
  auto done = lua_load_chunk(other, "assert(shared == nil)", "other.lua").evaluate();
  EXPECT_TRUE(done) << (done ? "" : done.error().text());
}

TEST_F(StateTest, MarkersAreRecognised) {
  lua_State* L = state->get();
  push_null_marker(L);
  EXPECT_TRUE(is_null_marker(L, -1));
  lua_pop(L, 1);
  lua_pushnil(L);
  EXPECT_FALSE(is_null_marker(L, -1));
  lua_pop(L, 1);
  lua_newtable(L);
  EXPECT_FALSE(has_array_marker(L, -1));
  push_array_marker(L);
  lua_setmetatable(L, -2);
  EXPECT_TRUE(has_array_marker(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(lua_gettop(L), 0);
}

// print goes to standard output as the standard library's does (tostring of each argument, tabs between),
// but each line whole: scripts of several integrations print at once on their own threads.
TEST_F(StateTest, PrintWritesWholeLinesAlsoFromScriptsRunningAtOnce) {
  constexpr int kScripts = 4;
  constexpr int kLines = 500;
  const std::string script =
      "local tagged = setmetatable({}, {__tostring = function() return 'tagged' end})\n"
      "for i = 1, " +
      std::to_string(kLines) +
      " do print('script', who, i, nil, true, tagged) end\n"
      "print() print('two\\nlines')";
  vortiq::testing::StdoutCapture capture;
  std::vector<std::thread> threads;
  std::vector<std::string> failures(kScripts);
  for (int who = 0; who < kScripts; ++who)
    threads.emplace_back([&, who] {
      Recorded own;
      auto state = create_lua_state_with_api(recording_integration(own));
      lua_pushinteger(state.get(), who);
      lua_setglobal(state.get(), "who");
      auto done = lua_load_chunk(state, script, "print.lua").evaluate();
      if (!done) failures[who] = done.error().text();
    });
  for (auto& thread : threads) thread.join();
  const auto lines = capture.finish_lines();
  EXPECT_EQ(failures, std::vector<std::string>(kScripts));
  std::vector<int> next(kScripts, 1);
  int empty = 0;
  int first_halves = 0;
  int second_halves = 0;
  for (const auto& line : lines) {
    int who = -1;
    int i = -1;
    if (std::sscanf(line.c_str(), "script\t%d\t%d", &who, &i) == 2 && who >= 0 && who < kScripts &&
        i == next[who] &&
        line == "script\t" + std::to_string(who) + "\t" + std::to_string(i) + "\tnil\ttrue\ttagged") {
      ++next[who];
    } else if (line.empty()) {
      ++empty;
    } else if (line == "two") {
      ++first_halves;
    } else if (line == "lines") {
      ++second_halves;
    } else {
      ADD_FAILURE() << "broken: " << line;
    }
  }
  EXPECT_EQ(next, std::vector<int>(kScripts, kLines + 1));
  EXPECT_EQ(empty, kScripts);
  EXPECT_EQ(first_halves, kScripts);
  EXPECT_EQ(second_halves, kScripts);
}

// io.write, io.stdout and io.stderr go out as print does: whole lines through the diagnostic writer, each
// stream's partial line kept until its line feed or the end of the run, warnings (once on) on standard error.
TEST_F(StateTest, IoWritesGoOutAsWholeLinesOfTheScriptsOwn) {
  vortiq::testing::capture_stderr();
  vortiq::testing::StdoutCapture capture;
  {
    Recorded own;
    auto script_state = create_lua_state_with_api(recording_integration(own));
    auto done = lua_load_chunk(script_state,
                               "io.write('a', 1, 'b') io.write('c\\nd\\n') io.stdout:write('e')\n"
                               "io.stderr:write('f\\ng') warn('hidden') warn('@on') warn('sa', 'id')\n"
                               "assert(io.output() == io.stdout) io.output():write('h')",
                               "io.lua")
                    .evaluate();
    ASSERT_TRUE(done) << done.error().text();
  }  // the partial lines go out with the state
  EXPECT_EQ(capture.finish_lines(), (std::vector<std::string>{"a1bc", "d", "eh"}));
  EXPECT_EQ(vortiq::testing::captured_stderr(), "f\nLua warning: said\ng\n");
}

// Far longer than the runs below take; a run still going then is stuck.
constexpr std::chrono::seconds kStuck{30};

// Standard output moved to a pipe for the life of the object: `reader_gone` closes its reading end. What is
// left for the pipe is read and dropped at the end, so the test's own output stays readable.
class StdoutPipe {
 public:
  explicit StdoutPipe(bool reader_gone) {
    vortiq::testing::settle_diagnostics();
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end_ = fds[0];
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[1]);
    if (reader_gone) ::close(std::exchange(read_end_, -1));
  }
  ~StdoutPipe() {
    drain();
    vortiq::testing::settle_diagnostics();
    ::dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the drain reads its end
    ::close(saved_);
    if (drainer_.joinable()) drainer_.join();
    if (read_end_ >= 0) ::close(read_end_);
  }
  // Reads everything written from now on (for a script that blocked on the pipe).
  void drain() {
    if (read_end_ < 0 || drainer_.joinable()) return;
    drainer_ = std::thread([fd = read_end_] {
      char buffer[65536];
      while (::read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

 private:
  int read_end_ = -1;
  int saved_ = -1;
  std::thread drainer_;
};

// Nobody reads standard output, or its reader has gone: a script writing much goes on to its end (the
// program's own signals are answered meanwhile), and the closed pipe does not end the process.
TEST_F(StateTest, IoWritesNeverWaitForStandardOutput) {
  for (const bool reader_gone : {false, true}) {
    SCOPED_TRACE(reader_gone ? "reader gone" : "nobody reads");
    std::string outcome = "the script was still writing";
    {
      StdoutPipe pipe(reader_gone);  // gtest's own reports wait for it to go
      auto ended = std::make_shared<std::promise<std::string>>();
      auto result = ended->get_future();
      std::thread([ended] {
        std::string text;
        {
          Recorded own;
          auto script_state = create_lua_state_with_api(recording_integration(own));
          auto done =
              lua_load_chunk(script_state,
                             "for i = 1, 60000 do io.write('line ', i, '\\n') io.stdout:write('more ') end\n"
                             "io.stderr:write('')",
                             "flood.lua")
                  .evaluate();
          if (!done) text = done.error().text();
        }
        ended->set_value(text);
      }).detach();
      if (result.wait_for(kStuck) == std::future_status::ready) {
        outcome = result.get();
      } else {
        pipe.drain();
        result.wait();
      }
    }
    EXPECT_EQ(outcome, "");
  }
}

TEST_F(StateTest, PrintRaisesTheErrorOfAFailingToString) {
  EXPECT_EQ(run("local bad = setmetatable({}, {__tostring = function() error('no text') end}) "
                "local ok, e = pcall(print, 'a', bad) out = tostring(ok) .. ' ' .. e"),
            "false test.lua:1: no text");
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
