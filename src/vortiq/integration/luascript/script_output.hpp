// Where a script's output goes: io.write, io.stdout and io.stderr (and Lua's warnings) hand their text to the
// diagnostic line writer, which never holds up its caller, instead of writing to the program's descriptors
// (a full pipe on standard output would stall the script, and with it the program's exit). Each stream of
// each state keeps its partial line until a line feed comes or the run ends.
#pragma once

#include <cstdio>
#include <string>

struct lua_State;

namespace vortiq::integration::luascript {

class ScriptOutput {
 public:
  ScriptOutput();   // throws std::runtime_error when the streams cannot be made (out of memory)
  ~ScriptOutput();  // the partial lines go out
  ScriptOutput(const ScriptOutput&) = delete;
  ScriptOutput& operator=(const ScriptOutput&) = delete;

  // Gives the state's io.stdout (also the default output of io.write) and io.stderr these streams, and
  // its warnings to standard error. Call after the io library is open; the state must be closed before
  // this object goes.
  void route(lua_State* L);

 private:
  static void on_warning(void* self, const char* piece, int to_be_continued);

  std::FILE* out_ = nullptr;
  std::FILE* err_ = nullptr;
  bool warnings_on_ = false;  // as Lua's own: off until a script says "@on"
  bool continuing_ = false;   // inside a message of several pieces
  std::string warning_;
};

}  // namespace vortiq::integration::luascript
