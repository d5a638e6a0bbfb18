// Reading and writing errors, and the fixed texts every record reader shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"

namespace vortiq::json {

// Where reading stopped, as the text reader counts it: line from 1, column = bytes since the last line feed.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

class Error {
 public:
  // What stopped the reading, for callers that must tell failures apart (never by their texts).
  enum class Kind : std::uint8_t {
    invalid,   // anything else: a syntax error, a value of another type, a missing member, ...
    eof,       // the text ended inside a value
    too_deep,  // nesting beyond the reader's limit
  };

  explicit Error(std::string message, std::optional<Position> at = std::nullopt, Kind kind = Kind::invalid)
      : message_(std::move(message)), at_(at), kind_(kind) {}

  const std::string& message() const { return message_; }
  const std::optional<Position>& position() const { return at_; }
  Kind kind() const { return kind_; }
  // The message, followed by " at line L column C" when it came from text.
  std::string text() const;

  Error located(Position at) const& { return at_ ? *this : Error(message_, at, kind_); }

 private:
  std::string message_;
  std::optional<Position> at_;
  Kind kind_ = Kind::invalid;
};

template <class T>
using Result = vortiq::expected<T, Error>;
using Status = Result<void>;

inline vortiq::unexpected<Error> fail(Error e) {
  return vortiq::unexpected<Error>(std::move(e));
}

// What a reader found where it expected something else.
struct Unexpected {
  enum class Kind : std::uint8_t {
    null,
    boolean,
    unsigned_int,
    signed_int,
    floating,
    string,
    sequence,
    map,
    unit_variant
  };
  Kind kind = Kind::null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view s;

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) {
    Unexpected x;
    x.kind = Kind::boolean;
    x.b = v;
    return x;
  }
  static Unexpected unsigned_int(std::uint64_t v) {
    Unexpected x;
    x.kind = Kind::unsigned_int;
    x.u = v;
    return x;
  }
  static Unexpected signed_int(std::int64_t v) {
    Unexpected x;
    x.kind = Kind::signed_int;
    x.i = v;
    return x;
  }
  static Unexpected floating(double v) {
    Unexpected x;
    x.kind = Kind::floating;
    x.f = v;
    return x;
  }
  static Unexpected string(std::string_view v) {
    Unexpected x;
    x.kind = Kind::string;
    x.s = v;
    return x;
  }
  static Unexpected of(Kind k) {
    Unexpected x;
    x.kind = k;
    return x;
  }
};

// "null", "boolean `true`", "integer `-5`", "floating point `2.5`", "string \"a\"", "sequence", "map", ...
std::string describe(const Unexpected& u);

// The message texts; the reader adds the position.
namespace msg {
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string invalid_type(const Unexpected& found, std::string_view expected);
std::string invalid_value(const Unexpected& found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
// "struct Name with N elements" ("1 element").
std::string struct_with(std::string_view name, std::size_t fields);
// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t n);
// "unit variant Enum::Variant".
std::string unit_variant(std::string_view enum_name, std::string_view variant);

inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view lone_trailing_surrogate = "lone trailing surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
inline constexpr std::string_view uuid_failed = "UUID parsing failed: ";
inline constexpr std::string_view non_finite = "a number that is not finite cannot be stored";
}  // namespace msg

}  // namespace vortiq::json
