/*
 * Carries a call from Lua into a C++ host body and back. run_host_body wraps the stack in a Call,
 * whose readers copy arguments into C++ values, and catches what the body throws; the outcome
 * returns through push_results_fn or push_error_object. Both of these run inside protected_call,
 * so a Lua error there arrives as a status with its value on the stack. Error objects are
 * recognised by a metatable kept in the registry under the address of error_meta_key, which
 * install_error_metatable must store before the first error is pushed.
 */
#include "vortiq/integration/luascript/host.hpp"

#include "vortiq/records/path_text/path_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace vortiq::integration::luascript {

namespace {

// Registry key of the metatable of host error objects.
const char error_meta_key = 0;

std::string conversion_text(std::string_view kind, std::string_view target, std::string_view detail) {
  std::string text = "error converting Lua ";
  text += kind;
  text += " to ";
  text += target;
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

constexpr std::string_view target_text = "string";
constexpr std::string_view target_count = "unsigned integer";
constexpr std::string_view target_count32 = "32-bit unsigned integer";
constexpr std::string_view target_list = "list of strings";
constexpr std::string_view target_table = "table";

constexpr std::string_view not_a_number = "expected number or string coercible to number";

bool is_missing(lua_State* L, int index) {
  return lua_type(L, index) == LUA_TNONE || lua_isnil(L, index);
}

// The number at `index` as a count below 2^bits, or the detail of why not.
expected<std::uint64_t, std::string_view> number_to_count(lua_State* L, int index, int bits) {
  // Exact as a double even for 64 bits, where 2^64 does not fit in a std::uint64_t.
  const double bound = std::ldexp(1.0, bits);
  if (lua_isinteger(L, index)) {
    const lua_Integer v = lua_tointeger(L, index);
    // The width is tested before the shift because shifting a 64-bit value by 64 is undefined. At
    // 64 bits a non-negative lua_Integer fits anyway.
    if (v < 0 || (bits < 64 && static_cast<std::uint64_t>(v) >= (std::uint64_t{1} << bits))) {
      return unexpected(std::string_view("out of range"));
    }
    return static_cast<std::uint64_t>(v);
  }
  const double v = lua_tonumber(L, index);
  if (!(v > -1.0 && v < bound)) return unexpected(std::string_view("out of range"));  // NaN fails too
  // The fraction is dropped toward zero, so -0.5 gives 0 and, with 32 bits, 4294967295.9 gives
  // 4294967295. The range test above comes first because casting an out-of-range double is
  // undefined.
  return static_cast<std::uint64_t>(std::trunc(v));
}

// Accepts a number, or a string that Lua's own number syntax accepts, and applies the same range
// test to both. Failures name the kind of the original argument, so "-1" as a string is reported
// as a string out of range.
expected<std::uint64_t, HostError> read_count(lua_State* L, int position, int bits) {
  const int type = lua_type(L, position);
  const std::string_view target = bits == 64 ? target_count : target_count32;
  auto fail = [&](std::string_view detail) {
    return unexpected(argument_error(position, conversion_text(lua_kind_name(L, position), target, detail)));
  };
  if (type == LUA_TNUMBER) {
    auto value = number_to_count(L, position, bits);
    if (!value) return fail(value.error());
    return *value;
  }
  if (type == LUA_TSTRING) {
    // lua_stringtonumber pushes the number it reads, which needs a free slot.
    if (!lua_checkstack(L, 1)) return fail(not_a_number);
    std::size_t length = 0;
    const char* s = lua_tolstring(L, position, &length);
    // lua_stringtonumber reads up to the first NUL, so a length mismatch is refused; otherwise
    // "12\0x" would count as 12. On failure it pushes nothing, hence no pop on this path.
    if (std::strlen(s) != length || lua_stringtonumber(L, s) == 0) return fail(not_a_number);
    auto value = number_to_count(L, -1, bits);
    // The result is already a C++ value, or a view of a string literal, so the number can go
    // before the outcome is examined.
    lua_pop(L, 1);
    if (!value) return fail(value.error());
    return *value;
  }
  return fail(not_a_number);
}

// Runs under protected_call, as the allocations can raise. The text lives in a user value of a
// zero-size userdata, so Lua owns it and no finaliser is needed. The string_view belongs to the
// caller and is read before the protected call returns.
int push_error_object_fn(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_newuserdatauv(L, 0, 1);
  lua_pushlstring(L, text->data(), text->size());
  lua_setiuservalue(L, -2, 1);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &error_meta_key);
  lua_setmetatable(L, -2);
  return 1;
}

void push_scalar(lua_State* L, const Scalar& value) {
  if (const auto* b = std::get_if<bool>(&value)) {
    lua_pushboolean(L, *b);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    lua_pushinteger(L, static_cast<lua_Integer>(*i));
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    lua_pushlstring(L, s->data(), s->size());
  } else {
    lua_pushnil(L);
  }
}

// Runs under protected_call and may be left by a longjmp, so it keeps to locals without
// destructors. The results stay owned by run_host_body, and Lua copies each string.
int push_results_fn(lua_State* L) {
  const auto* results = static_cast<const Results*>(lua_touserdata(L, 1));
  // With the data pointer gone, what remains on the stack is exactly the results, as LUA_MULTRET
  // needs.
  lua_pop(L, 1);
  // The slots beyond the results hold the key and value, or the metatable, while a table is being
  // filled.
  luaL_checkstack(L, static_cast<int>(results->size()) + 3, "too many results");
  for (const Value& value : *results) {
    if (const auto* scalar = std::get_if<Scalar>(&value)) {
      push_scalar(L, *scalar);
      continue;
    }
    const Table& table = std::get<Table>(value);
    lua_createtable(L, static_cast<int>(table.sequence.size()), static_cast<int>(table.fields.size()));
    lua_Integer i = 0;
    for (const std::string& item : table.sequence) {
      lua_pushlstring(L, item.data(), item.size());
      // Incremented before use, so the first item lands at index 1, where Lua sequences start.
      lua_rawseti(L, -2, ++i);
    }
    for (const auto& field : table.fields) {
      if (std::holds_alternative<std::monostate>(field.second)) continue;  // an absent key
      lua_pushlstring(L, field.first.data(), field.first.size());
      push_scalar(L, field.second);
      lua_rawset(L, -3);
    }
    if (table.array_marker) {
      push_array_marker(L);
      lua_setmetatable(L, -2);
    }
  }
  return static_cast<int>(results->size());
}

int error_tostring(lua_State* L) {
  lua_getiuservalue(L, 1, 1);
  return 1;
}

// Lua calls __concat when either operand is an error object, so both sides are tested. Each pass
// pushes one string, in operand order, and lua_concat joins the two: "copy: " .. err gives "copy:
// " followed by the error's text. luaL_tolstring lets other values use their own __tostring.
int error_concat(lua_State* L) {
  for (int i = 1; i <= 2; ++i) {
    if (is_error_object(L, i)) {
      lua_getiuservalue(L, i, 1);
    } else {
      luaL_tolstring(L, i, nullptr);
    }
  }
  lua_concat(L, 2);
  return 1;
}

}  // namespace

// Must run before push_error_object is used on this state: without the entry, new error objects
// would get no metatable, and is_error_object would not recognise them.
void install_error_metatable(lua_State* L) {
  lua_createtable(L, 0, 3);
  lua_pushcfunction(L, error_tostring);
  lua_setfield(L, -2, "__tostring");
  lua_pushcfunction(L, error_concat);
  lua_setfield(L, -2, "__concat");
  lua_pushliteral(L, "error");
  lua_setfield(L, -2, "__name");
  lua_rawsetp(L, LUA_REGISTRYINDEX, &error_meta_key);
}

HostError argument_error(int position, std::string_view conversion) {
  return HostError{"bad argument #" + std::to_string(position) + ": " + std::string(conversion)};
}

HostError deserialize_error(std::string_view message) {
  return HostError{"deserialize error: " + std::string(message)};
}

HostError os_error(const std::error_code& error) {
  return HostError{error.message() + " (os error " + std::to_string(error.value()) + ")"};
}

// Takes an errno value. Code 2, for example, reads "No such file or directory (os error 2)" on
// Linux.
HostError os_error(int code) {
  return os_error(std::error_code(code, std::system_category()));
}

HostError os_error_text(std::string text) {
  return HostError{std::move(text)};
}

std::string_view lua_kind_name(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNONE:
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return "boolean";
    case LUA_TLIGHTUSERDATA:
      return "lightuserdata";
    case LUA_TNUMBER:
      return lua_isinteger(L, index) ? "integer" : "number";
    case LUA_TSTRING:
      return "string";
    case LUA_TTABLE:
      return "table";
    case LUA_TFUNCTION:
      return "function";
    case LUA_TUSERDATA:
      return "userdata";
    case LUA_TTHREAD:
      return "thread";
    default:
      return "other";
  }
}

std::string number_text(lua_State* L, int index) {
  char buffer[64];
  if (lua_isinteger(L, index)) {
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(lua_tointeger(L, index)));
    return buffer;
  }
  // Fourteen significant digits, so 0.1 prints as 0.1. A float such as 3.0 comes out as "3" and
  // gains ".0" below, while 1e+100, inf and nan contain letters and stay as they are.
  std::snprintf(buffer, sizeof buffer, "%.14g", static_cast<double>(lua_tonumber(L, index)));
  std::string text = buffer;
  // Lua marks a float that looks like an integer with ".0".
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

// Walks one sequence at a time: the lead byte gives the length, and the validity check then judges
// the whole sequence. The index reported is that of the sequence's first byte, not of the byte
// inside it that is wrong.
std::string utf8_fault(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t length = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
    if (length == 0) break;
    if (i + length > n) {
      // Only a sequence cut short by the end of the text is incomplete; a bad byte inside it is invalid.
      if (records::path_text::is_valid_utf8(std::string(bytes.substr(i)) +
                                            std::string(i + length - n, '\x80'))) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      }
      break;
    }
    if (!records::path_text::is_valid_utf8(bytes.substr(i, length))) break;
    i += length;
  }
  // Empty text and text whose sequences all passed both arrive here with i equal to n.
  if (i >= n) return {};
  return "invalid utf-8 sequence from index " + std::to_string(i);
}

expected<std::string, ConversionError> convert_text(lua_State* L, int index) {
  const int type = lua_type(L, index);
  // Numbers are formatted separately because lua_tolstring would turn the stack value itself into
  // a string.
  if (type == LUA_TNUMBER) return number_text(L, index);
  if (type == LUA_TSTRING) {
    std::size_t length = 0;
    const char* s = lua_tolstring(L, index, &length);
    // Built with the explicit length, so embedded NULs survive. Callers that pass the text to
    // system calls must look for them, as filehash does.
    std::string text(s, length);
    if (auto fault = utf8_fault(text); !fault.empty()) {
      return unexpected(ConversionError{conversion_text("string", target_text, fault)});
    }
    return text;
  }
  return unexpected(
      ConversionError{conversion_text(lua_kind_name(L, index), target_text, "expected string or number")});
}

// Reads raw, from index 1 to the first nil, so a hole ends the list: {"a", nil, "c"} gives one
// item. One item that does not convert fails the whole list, with a message about that item's
// kind.
expected<std::vector<std::string>, ConversionError> convert_text_list(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) {
    return unexpected(
        ConversionError{conversion_text(lua_kind_name(L, index), target_list, "expected table")});
  }
  // Pushing an item shifts relative indices: -1 would mean the item instead of the table.
  index = lua_absindex(L, index);
  std::vector<std::string> items;
  if (!lua_checkstack(L, 1)) return unexpected(ConversionError{"stack overflow"});
  for (lua_Integer i = 1;; ++i) {
    if (lua_rawgeti(L, index, i) == LUA_TNIL) {
      lua_pop(L, 1);
      break;
    }
    auto item = convert_text(L, -1);
    // convert_text has copied the item, so it can be popped before the check, which keeps the
    // stack level on the error path too.
    lua_pop(L, 1);
    if (!item) return unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Stricter than convert_text, as numbers are not turned into text: 7 fails with "invalid type:
// integer `7`, expected a string".
expected<std::string, std::string> convert_bridged_string(lua_State* L, int index) {
  auto wrong = [](std::string found) { return unexpected("invalid type: " + found + ", expected a string"); };
  switch (lua_type(L, index)) {
    case LUA_TSTRING: {
      std::size_t length = 0;
      const char* s = lua_tolstring(L, index, &length);
      std::string text(s, length);
      if (!records::path_text::is_valid_utf8(text)) return wrong("byte array");
      return text;
    }
    case LUA_TNONE:
    case LUA_TNIL:
      return wrong("Option value");
    case LUA_TBOOLEAN:
      return wrong(std::string("boolean `") + (lua_toboolean(L, index) ? "true" : "false") + "`");
    case LUA_TNUMBER:
      return wrong(std::string(lua_isinteger(L, index) ? "integer `" : "floating point `") +
                   number_text(L, index) + "`");
    case LUA_TTABLE:
      // An empty table gives no hint of its shape, so without the array marker it is described as
      // a map.
      return wrong(lua_rawlen(L, index) > 0 || has_array_marker(L, index) ? "sequence" : "map");
    case LUA_TLIGHTUSERDATA:
      // The null marker is a light userdata that stands for nil here; other light userdata fall
      // through to the unsupported kinds.
      if (is_null_marker(L, index)) return wrong("Option value");
      [[fallthrough]];
    default:
      return unexpected("unsupported value type `" + std::string(lua_kind_name(L, index)) + "`");
  }
}

// The closure must have been created with the ScriptIntegration pointer as its first upvalue. The
// index refers to the running C function, so this works in a host body but not inside a function
// started by protected_call, which has no upvalues.
const ScriptIntegration& Call::integration() const {
  return *static_cast<const ScriptIntegration*>(lua_touserdata(L_, lua_upvalueindex(1)));
}

// Adds the position to the conversion's message; a nil first argument gives "bad argument #1:
// error converting Lua nil to string (expected string or number)".
expected<std::string, HostError> Call::text(int position) const {
  auto value = convert_text(L_, position);
  if (!value) return unexpected(argument_error(position, value.error().text));
  return std::move(*value);
}

expected<std::uint64_t, HostError> Call::count(int position) const {
  return read_count(L_, position, 64);
}

expected<std::uint32_t, HostError> Call::count32(int position) const {
  VQ_TRY(value, read_count(L_, position, 32));
  // Lossless, because read_count has already refused values of 2^32 and above.
  return static_cast<std::uint32_t>(*value);
}

// Keeps a missing argument (an empty optional) apart from an empty table (an empty vector), so a
// body can treat the two differently.
expected<std::optional<std::vector<std::string>>, HostError> Call::text_list(int position) const {
  if (is_missing(L_, position)) return std::optional<std::vector<std::string>>();
  auto items = convert_text_list(L_, position);
  if (!items) return unexpected(argument_error(position, items.error().text));
  return std::optional<std::vector<std::string>>(std::move(*items));
}

expected<bool, HostError> Call::optional_table(int position) const {
  if (is_missing(L_, position)) return false;
  if (lua_type(L_, position) == LUA_TTABLE) return true;
  return unexpected(argument_error(position, conversion_text(lua_kind_name(L_, position), target_table, "")));
}

expected<std::string, HostError> Call::bridged(int position) const {
  auto value = convert_bridged_string(L_, position);
  if (!value) return unexpected(deserialize_error(value.error()));
  return std::move(*value);
}

expected<void, HostError> protected_call(lua_State* L, lua_CFunction fn, void* data, int results) {
  if (!lua_checkstack(L, 3)) return unexpected(HostError{"stack overflow"});
  lua_pushcfunction(L, fn);
  lua_pushlightuserdata(L, data);
  // On failure lua_pcall replaces the function and its argument with the error value, which
  // on_stack reports. The overflow return above pushes nothing and carries text instead.
  if (lua_pcall(L, 1, results, 0) != LUA_OK) return unexpected(HostError{{}, true});
  return {};
}

void push_error_object(lua_State* L, std::string_view text) {
  // On failure (out of memory) the protected call leaves Lua's own error value, which is raised instead.
  (void)protected_call(L, push_error_object_fn, &text, 1);
}

// The two slots are for the metatable and the registry entry. The comparison is raw, so no script
// metamethod runs. A value without a metatable returns early with nothing pushed and so nothing to
// pop.
bool is_error_object(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TUSERDATA || !lua_checkstack(L, 2)) return false;
  index = lua_absindex(L, index);
  if (!lua_getmetatable(L, index)) return false;
  lua_rawgetp(L, LUA_REGISTRYINDEX, &error_meta_key);
  const bool ours = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return ours;
}

// The C++ objects of a call live in this frame and are destroyed on return; only then does
// host_entry raise the error, so the longjmp skips no destructor. A return of -1 tells it that the
// error value is on top of the stack.
int run_host_body(lua_State* L, HostBody body) noexcept {
  HostError error;
  bool failed = false;
  Results results;
  try {
    Call call(L);
    auto outcome = body(call);
    if (outcome) {
      results = std::move(*outcome);
    } else {
      failed = true;
      error = std::move(outcome.error());
    }
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, to give the same wording for memory failures
    // whatever what() says.
    failed = true;
    error = HostError{"not enough memory"};
  } catch (const std::exception& e) {
    failed = true;
    error = HostError{e.what()};
  } catch (...) {
    failed = true;
    error = HostError{"internal error"};
  }
  if (failed) {
    // A caught Lua error is already on top; pushing a new object would hide it and lose its value.
    if (!error.on_stack) push_error_object(L, error.text);
    return -1;
  }
  // The arguments may still lie below the results, so the difference is returned. With two
  // arguments and one result, the top goes from 2 to 3 and Lua takes the one topmost value.
  const int before = lua_gettop(L);
  if (!protected_call(L, push_results_fn, &results, LUA_MULTRET)) return -1;
  return lua_gettop(L) - before;
}

}  // namespace vortiq::integration::luascript
