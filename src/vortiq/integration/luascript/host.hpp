// The calling convention shared by the 25 host functions: argument kinds, results, error texts, and
// the trampoline that keeps Lua's errors (a longjmp in this build of Lua) out of C++ frames.
//
// A body reads its arguments through Call (only Lua operations that cannot raise, or that run in a
// protected call), does its work in C++, and returns either its results as plain values or a HostError.
// The trampoline pushes the results (protected), and raises the error from a frame that holds no C++
// object.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/integration/luascript/state.hpp"

#include <lua.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace vortiq::integration::luascript {

struct HostError {
  std::string text;
  // The error value is already on top of the stack (a Lua error caught in a protected step) and is
  // raised unchanged.
  bool on_stack = false;
};

// "bad argument #<n>: error converting Lua <kind> to <target>[ (<detail>)]"
HostError argument_error(int position, std::string_view conversion);
// "deserialize error: <message>"
HostError deserialize_error(std::string_view message);
// "<the system's message> (os error <code>)"
HostError os_error(const std::error_code& error);
HostError os_error(int code);
// An operating-system error whose text the function builds itself.
HostError os_error_text(std::string text);

// A conversion failure: "error converting Lua <kind> to <target>[ (<detail>)]".
struct ConversionError {
  std::string text;
};

// Plain values a body returns.
using Scalar = std::variant<std::monostate, bool, std::int64_t, std::string>;
struct Table {
  std::vector<std::string> sequence;                   // at 1..n
  std::vector<std::pair<std::string, Scalar>> fields;  // named fields, in order
  bool array_marker = false;                           // the array marker as metatable
};
using Value = std::variant<Scalar, Table>;
using Results = std::vector<Value>;
using HostResult = expected<Results, HostError>;

class Call {
 public:
  explicit Call(lua_State* L) : L_(L), count_(lua_gettop(L)) {}
  lua_State* L() const { return L_; }
  const ScriptIntegration& integration() const;

  // Argument kinds; a missing argument is nil.
  expected<std::string, HostError> text(int position) const;
  expected<std::uint64_t, HostError> count(int position) const;
  expected<std::uint32_t, HostError> count32(int position) const;
  expected<std::optional<std::vector<std::string>>, HostError> text_list(int position) const;
  // True when a table was given (it stays at its position), false for nil.
  expected<bool, HostError> optional_table(int position) const;
  // A bridged value: only a UTF-8 string converts; anything else is a deserialisation error.
  expected<std::string, HostError> bridged(int position) const;

  int argument_count() const { return count_; }
  int index(int position) const { return position; }

 private:
  lua_State* L_;
  int count_;
};

// Conversions at any stack index, for arguments and for values read out of tables.
std::string_view lua_kind_name(lua_State* L, int index);
expected<std::string, ConversionError> convert_text(lua_State* L, int index);
expected<std::vector<std::string>, ConversionError> convert_text_list(lua_State* L, int index);
// The from-script conversion of a value to a string: "invalid type: <found>, expected a string", or
// "unsupported value type `<kind>`" for functions, threads and userdata.
expected<std::string, std::string> convert_bridged_string(lua_State* L, int index);
// The Lua text form of a number, as tostring gives it.
std::string number_text(lua_State* L, int index);
// "" for valid UTF-8, else a description of the first fault.
std::string utf8_fault(std::string_view bytes);

// Runs fn protected: fn(L) receives `data` as a light userdata at index 1 and leaves `results` values.
// On an error its value is left on top of the stack and the HostError says so.
expected<void, HostError> protected_call(lua_State* L, lua_CFunction fn, void* data, int results);

// The host function trampoline.
using HostBody = HostResult (*)(Call&);
int run_host_body(lua_State* L, HostBody body) noexcept;

template <HostBody Body>
int host_entry(lua_State* L) {
  // Nothing with a destructor lives in this frame, so the longjmp of lua_error unwinds no C++ object.
  const int results = run_host_body(L, Body);
  if (results < 0) return lua_error(L);
  return results;
}

// Stores the metatable of error objects in the state's registry (at state creation).
void install_error_metatable(lua_State* L);
// A new error object whose tostring is `text`, pushed protected (on failure the memory error is pushed).
void push_error_object(lua_State* L, std::string_view text);
// Whether the value is an error object made by push_error_object (raises nothing).
bool is_error_object(lua_State* L, int index);

// The 25 bodies, in the order of the globals.
HostResult pathabs(Call&);
HostResult fileinfo(Call&);
HostResult sleep(Call&);
HostResult pfind(Call&);
HostResult pkill(Call&);
HostResult ppath(Call&);
HostResult symlink(Call&);  // also shelllink
HostResult filehash(Call&);
HostResult pathfilename(Call&);
HostResult pathparent(Call&);
HostResult rm(Call&);
HostResult msg(Call&);
HostResult move(Call&);
HostResult readdir(Call&);
HostResult extractzip(Call&);
HostResult mktmpdir(Call&);
HostResult download(Call&);
HostResult exists(Call&);
HostResult mkdir(Call&);
HostResult read(Call&);
HostResult write(Call&);
HostResult join(Call&);
HostResult execute(Call&);
HostResult copy(Call&);

}  // namespace vortiq::integration::luascript
