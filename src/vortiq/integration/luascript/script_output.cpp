#include "vortiq/integration/luascript/script_output.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <stdexcept>
#include <string_view>

namespace vortiq::integration::luascript {

namespace {

// A line without a line feed is said once it reaches this size: a script must not grow it without bound.
constexpr std::size_t kLongestLine = 64 * 1024;

// One stream's partial line; its lines go to `say`.
struct LineStream {
  void (*say)(std::string_view) noexcept;
  std::string partial;

  void take(std::string_view text) {
    for (;;) {
      const auto feed = text.find('\n');
      if (feed == std::string_view::npos) break;
      partial.append(text.substr(0, feed));
      say(partial);
      partial.clear();
      text.remove_prefix(feed + 1);
    }
    partial.append(text);
    while (partial.size() >= kLongestLine) {
      say(std::string_view(partial).substr(0, kLongestLine));
      partial.erase(0, kLongestLine);
    }
  }
};

ssize_t cookie_write(void* cookie, const char* data, std::size_t size) {
  try {
    static_cast<LineStream*>(cookie)->take(std::string_view(data, size));
  } catch (...) {
    // Out of memory: the text is lost, the script goes on.
  }
  return static_cast<ssize_t>(size);
}

int cookie_close(void* cookie) {
  auto* stream = static_cast<LineStream*>(cookie);
  if (!stream->partial.empty()) stream->say(stream->partial);
  delete stream;
  return 0;
}

std::FILE* open_line_stream(void (*say)(std::string_view) noexcept) {
  auto* stream = new LineStream{say, {}};
  cookie_io_functions_t functions{nullptr, cookie_write, nullptr, cookie_close};
  std::FILE* file = ::fopencookie(stream, "w", functions);
  if (!file) {
    delete stream;
    throw std::runtime_error("cannot create a script output stream");
  }
  // The stream keeps the partial line itself; stdio's buffer would only hold whole lines back.
  std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}

void replace_io_file(lua_State* L, int io, const char* name, std::FILE* file) {
  lua_getfield(L, io, name);
  if (auto* stream = static_cast<luaL_Stream*>(luaL_testudata(L, -1, LUA_FILEHANDLE))) stream->f = file;
  lua_pop(L, 1);
}

}  // namespace

ScriptOutput::ScriptOutput() {
  out_ = open_line_stream(diag::out);
  try {
    err_ = open_line_stream(diag::err);
  } catch (...) {
    std::fclose(out_);
    throw;
  }
}

ScriptOutput::~ScriptOutput() {
  std::fclose(out_);
  std::fclose(err_);
}

void ScriptOutput::route(lua_State* L) {
  lua_getglobal(L, LUA_IOLIBNAME);
  const int io = lua_gettop(L);
  // io.stdout is also the registry's default output (io.write, io.output()), the one object.
  replace_io_file(L, io, "stdout", out_);
  replace_io_file(L, io, "stderr", err_);
  lua_pop(L, 1);
  lua_setwarnf(L, on_warning, this);
}

// Lua's warning protocol: pieces of one message until the last says it is complete; a message of one piece
// starting with "@" is a control message ("@on", "@off").
void ScriptOutput::on_warning(void* raw, const char* piece, int to_be_continued) {
  auto* self = static_cast<ScriptOutput*>(raw);
  const std::string_view text(piece);
  if (!self->continuing_ && !to_be_continued && text.starts_with('@')) {
    if (text == "@on") self->warnings_on_ = true;
    if (text == "@off") self->warnings_on_ = false;
    return;
  }
  self->continuing_ = to_be_continued != 0;
  if (!self->warnings_on_) return;
  try {
    self->warning_.append(text);
    if (self->continuing_) return;
    diag::err("Lua warning: " + self->warning_);
  } catch (...) {
  }
  self->warning_.clear();
}

}  // namespace vortiq::integration::luascript
