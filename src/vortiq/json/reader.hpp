// The pull reader that every record reader is written against, over three sources:
//   TextReader  — JSON text: positions in errors, repeated keys seen, extra array elements are
//                 "trailing characters", nesting limited to 127 levels unless given another limit;
//   ValueReader — a parsed nlohmann::json (consumed): no positions, one member per key, extra array
//                 elements give "invalid length N, expected fewer elements in array";
//   HeldReader  — held content (consumed): repeated keys seen, extra elements give
//                 "invalid length N, expected K elements in sequence", a variant may be named by index.
// Record readers use the helpers of read.hpp rather than these calls.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/error.hpp"
#include "vortiq/json/held.hpp"

namespace vortiq::json {

// Arrays and objects nest at most this deep; opening the next level fails with "recursion limit exceeded".
inline constexpr int max_depth = 127;

enum class Kind : std::uint8_t { null, boolean, number, string, array, object };
enum class Source : std::uint8_t { text, value, held };

struct Number {
  enum class Type : std::uint8_t { u64, i64, f64 };
  Type type = Type::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// A consumed null, boolean, number or string. `s` stays valid until the next call on the reader.
struct Scalar {
  Kind kind = Kind::null;
  bool b = false;
  Number n;
  std::string_view s;
};

// The start of an externally tagged value: a variant name alone, or a one-member object {name: content}.
struct EnumTag {
  std::string_view name;  // valid until the next call on the reader
  bool has_content = false;
};

class Reader {
 public:
  virtual ~Reader() = default;
  virtual Source source() const = 0;

  // Kind of the next value, not consumed.
  virtual Result<Kind> peek() = 0;
  // Consumes a null, boolean, number or string.
  virtual Result<Scalar> scalar() = 0;
  virtual Status begin_array() = 0;
  // True when an element follows; false once the array has ended (the end is consumed).
  virtual Result<bool> next_element() = 0;
  // Ends an array whose reader wants no further element; an extra element fails by the source's rule.
  virtual Status end_array() = 0;
  virtual Status begin_object() = 0;
  // The next member's key (valid until the next call; its value must then be read or skipped),
  // or nullopt once the object has ended.
  virtual Result<std::optional<std::string_view>> next_key() = 0;
  // Drops the next value; dropped values do not count against the nesting limit.
  virtual Status skip() = 0;
  virtual Result<Held> hold() = 0;
  // The next value as a free JSON value: members sorted, the last of repeated keys wins.
  virtual Result<nlohmann::json> value() = 0;
  // An externally tagged value; after its content is read, enum_end() closes the object form.
  virtual Result<EnumTag> enum_begin() = 0;
  virtual Status enum_end() = 0;

  // An error at the reader's current place (text adds the position).
  virtual Error error(std::string message) const = 0;
  // Gives a position-less error the current place, for errors met in held content read from text.
  virtual Error locate(Error e) const = 0;
};

class TextReader final : public Reader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}
  // Text that may nest deeper than max_depth (peers' messages that carry a record of that depth).
  TextReader(std::string_view text, int depth_limit);

  Source source() const override { return Source::text; }
  Result<Kind> peek() override;
  Result<Scalar> scalar() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Held> hold() override;
  Result<nlohmann::json> value() override;
  Result<EnumTag> enum_begin() override;
  Status enum_end() override;
  Error error(std::string message) const override;
  Error locate(Error e) const override;

  // After the value: only white space may follow.
  Status finish();
  // Peers' text and package files: a \u escape of a lone surrogate (a string cut inside a pair) reads as
  // U+FFFD instead of failing. Off by default.
  void replace_lone_surrogates(bool on) { replace_lone_surrogates_ = on; }
  Position position_of(std::size_t offset) const;

  // A place between values (not after a key), to go back to: a value read from there that failed can be
  // read again, some other way.
  struct Mark {
    std::size_t offset;
    int depth;
  };
  Mark mark() const { return Mark{i_, depth_}; }
  void rewind(Mark m) {
    i_ = m.offset;
    depth_ = m.depth;
    pending_colon_ = false;
    err_.reset();
  }

 private:
  bool prepare();
  void skip_ws();
  bool open();
  bool container_next(char close, std::string_view eof, std::string_view comma_or_end, bool& more);
  bool array_next(bool& more);
  bool object_next(bool& more);
  bool colon();
  bool parse_string(std::string_view& out);
  bool parse_string_in_full(std::string_view& out);
  bool parse_number(Number& out);
  bool scan_number();
  bool parse_ident(const char* rest);
  bool skip_raw();
  bool parse_into(nlohmann::json& out);
  bool hold_into(Held& out);
  bool scalar_raw(Scalar& out);
  bool utf8_step();
  bool unicode_escape(std::string& out);
  bool trailing_surrogate_follows() const;
  bool set_error(std::size_t offset, std::string_view message, Error::Kind kind);
  bool err_here(std::string_view message, Error::Kind kind = Error::Kind::invalid) {
    return set_error(i_, message, kind);
  }
  bool err_peek(std::string_view message, Error::Kind kind = Error::Kind::invalid) {
    return set_error(i_ < s_.size() ? i_ + 1 : s_.size(), message, kind);
  }
  Error take_error();
  bool& first(int depth) { return deep_first_ ? deep_first_[depth] : first_[depth]; }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool pending_colon_ = false;
  int depth_limit_ = max_depth;
  std::array<bool, max_depth + 2> first_{};
  std::unique_ptr<bool[]> deep_first_;  // in place of first_ for a limit above max_depth
  std::string scratch_;
  std::vector<nlohmann::json> elements_;  // of the arrays being read, innermost last
  std::optional<Error> err_;
  bool replace_lone_surrogates_ = false;
};

class ValueReader final : public Reader {
 public:
  // Reads `root`, moving its parts out.
  explicit ValueReader(nlohmann::json& root) : slot_(&root) {}

  Source source() const override { return Source::value; }
  Result<Kind> peek() override;
  Result<Scalar> scalar() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Held> hold() override;
  Result<nlohmann::json> value() override;
  Result<EnumTag> enum_begin() override;
  Status enum_end() override;
  Error error(std::string message) const override { return Error(std::move(message)); }
  Error locate(Error e) const override { return e; }

 private:
  struct Frame {
    nlohmann::json* node;
    std::size_t count = 0;
    nlohmann::json::object_t::iterator it;
  };

  nlohmann::json* slot_;
  std::vector<Frame> frames_;
};

class HeldReader final : public Reader {
 public:
  // Reads `root`, moving its parts out.
  explicit HeldReader(Held& root) : slot_(&root) {}

  Source source() const override { return Source::held; }
  Result<Kind> peek() override;
  Result<Scalar> scalar() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_array() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status skip() override;
  Result<Held> hold() override;
  Result<nlohmann::json> value() override;
  Result<EnumTag> enum_begin() override;
  Status enum_end() override;
  Error error(std::string message) const override { return Error(std::move(message)); }
  Error locate(Error e) const override { return e; }

 private:
  struct Frame {
    Held* node;
    std::size_t count = 0;
  };

  Held* slot_;
  std::vector<Frame> frames_;
};

// Reads the whole text of `r`, at its start, with `read` (a function of Reader&); only white space may
// follow the value.
template <class F>
auto read_whole(TextReader& r, F&& read) -> decltype(read(std::declval<Reader&>())) {
  auto result = read(static_cast<Reader&>(r));
  if (!result) return fail(r.locate(std::move(result).error()));
  if (auto end = r.finish(); !end) return fail(std::move(end).error());
  return result;
}

// The same over a text read with the default settings.
template <class F>
auto from_text(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
  TextReader r(text);
  return read_whole(r, std::forward<F>(read));
}

// Reads a JSON value, consuming it.
template <class F>
auto from_value(nlohmann::json&& value, F&& read) -> decltype(read(std::declval<Reader&>())) {
  ValueReader r(value);
  return read(static_cast<Reader&>(r));
}

// Reads held content, consuming it.
template <class F>
auto from_held(Held&& held, F&& read) -> decltype(read(std::declval<Reader&>())) {
  HeldReader r(held);
  return read(static_cast<Reader&>(r));
}

// One whole text as a free JSON value (the number rule: u64, else negative i64, else double).
Result<nlohmann::json> parse_value(std::string_view text);
// The same for a peer's text (a Socket.IO client, a page): a JavaScript peer cuts strings by UTF-16 units,
// so half of a surrogate pair reads as U+FFFD; nesting is limited to `depth_limit` levels.
Result<nlohmann::json> parse_peer_value(std::string_view text, int depth_limit = max_depth);

// A file's text without the UTF-8 byte order mark some editors put before it.
std::string_view without_byte_order_mark(std::string_view text);
// A file made outside the program (an integration package's manifest and default configuration): the
// byte order mark skipped, and a lone surrogate escape read as U+FFFD, as the peers' text is.
template <class F>
auto from_file_text(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
  TextReader r(without_byte_order_mark(text));
  r.replace_lone_surrogates(true);
  return read_whole(r, std::forward<F>(read));
}
Result<nlohmann::json> parse_file_value(std::string_view text);

}  // namespace vortiq::json
