/*
 * Builds the English texts of reading errors. What a reader met arrives as an Unexpected, describe
 * turns it into a phrase, and the msg functions set that phrase or a name into a fixed sentence.
 * Positions stay out of these sentences: Error keeps its position apart, and text() joins the two
 * on request. The functions share no state, and each text is a new string.
 */
#include "vortiq/json/error.hpp"

#include <charconv>

#include "vortiq/json/number.hpp"

namespace vortiq::json {
namespace {

// Lowercase hex without leading zeros. Eight chars hold any 32-bit value; to_chars writes no
// terminator, so r.ptr marks the end.
void append_hex(std::string& out, unsigned v) {
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
  out.append(buf, r.ptr);
}

// Quotes a string the way the reader's messages show found text: "a\"b\n".
void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0:
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out.append("\\u{");
          append_hex(out, c);
          out.push_back('}');
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // C1 control characters are escaped too.
          out.append("\\u{");
          append_hex(out, static_cast<unsigned char>(s[i + 1]) & 0xffu);
          out.push_back('}');
          ++i;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string Error::text() const {
  if (!at_) return message_;
  std::string s = message_;
  s.append(" at line ");
  // The braces pick the unsigned overload; a plain size_t would be ambiguous on platforms where it
  // is a distinct type from std::uint64_t.
  append_int(s, std::uint64_t{at_->line});
  s.append(" column ");
  append_int(s, std::uint64_t{at_->column});
  return s;
}

// Reads just the member that matches `kind`. A floating value must be finite, as append_f64
// requires.
std::string describe(const Unexpected& u) {
  std::string s;
  switch (u.kind) {
    case Unexpected::Kind::null:
      return "null";
    case Unexpected::Kind::boolean:
      return u.b ? "boolean `true`" : "boolean `false`";
    case Unexpected::Kind::unsigned_int:
      s = "integer `";
      append_int(s, u.u);
      s.push_back('`');
      return s;
    case Unexpected::Kind::signed_int: {
      s = "integer `";
      append_int(s, u.i);
      s.push_back('`');
      return s;
    }
    case Unexpected::Kind::floating:
      s = "floating point `";
      // Integral floats keep their ".0", so 2.0 gives floating point `2.0` and cannot be mistaken
      // for integer `2`.
      append_f64(s, u.f);
      s.push_back('`');
      return s;
    case Unexpected::Kind::string:
      s = "string ";
      append_quoted(s, u.s);
      return s;
    case Unexpected::Kind::sequence:
      return "sequence";
    case Unexpected::Kind::map:
      return "map";
    case Unexpected::Kind::unit_variant:
      return "unit variant";
  }
  // Reached only for a kind outside the enumerators; the text is then empty.
  return s;
}

namespace msg {

namespace {

std::string field_text(std::string_view lead, std::string_view key) {
  std::string s(lead);
  s.append(" field `");
  s.append(key);
  s.push_back('`');
  return s;
}

std::string found_text(std::string_view lead, const Unexpected& found, std::string_view expected) {
  std::string s(lead);
  s.append(": ");
  s.append(describe(found));
  s.append(", expected ");
  s.append(expected);
  return s;
}

}  // namespace

std::string missing_field(std::string_view key) {
  return field_text("missing", key);
}
std::string duplicate_field(std::string_view key) {
  return field_text("duplicate", key);
}

std::string invalid_type(const Unexpected& found, std::string_view expected) {
  return found_text("invalid type", found, expected);
}

std::string invalid_value(const Unexpected& found, std::string_view expected) {
  return found_text("invalid value", found, expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length ";
  append_int(s, std::uint64_t{n});
  s.append(", expected ");
  s.append(expected);
  return s;
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string s = "unknown variant `";
  s.append(name);
  // The ending depends on the list's size: `a`; `a` or `b`; one of `a`, `b`, `c`. An empty list
  // has no name to put after "expected", so it gets its own sentence.
  if (expected.empty()) {
    s.append("`, there are no variants");
    return s;
  }
  s.append("`, expected ");
  auto quoted = [&s](std::string_view n) {
    s.push_back('`');
    s.append(n);
    s.push_back('`');
  };
  if (expected.size() == 1) {
    quoted(expected[0]);
  } else if (expected.size() == 2) {
    quoted(expected[0]);
    s.append(" or ");
    quoted(expected[1]);
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i) s.append(", ");
      quoted(expected[i]);
    }
  }
  return s;
}

// Serves as the `expected` part of invalid_length when a record is read from an array: "invalid
// length 1, expected struct P with 2 elements".
std::string struct_with(std::string_view name, std::size_t fields) {
  std::string s = "struct ";
  s.append(name);
  s.append(" with ");
  append_int(s, std::uint64_t{fields});
  s.append(fields == 1 ? " element" : " elements");
  return s;
}

std::string elements_in_sequence(std::size_t n) {
  std::string s;
  append_int(s, std::uint64_t{n});
  s.append(n == 1 ? " element in sequence" : " elements in sequence");
  return s;
}

std::string unit_variant(std::string_view enum_name, std::string_view variant) {
  std::string s = "unit variant ";
  s.append(enum_name);
  s.append("::");
  s.append(variant);
  return s;
}

}  // namespace msg
}  // namespace vortiq::json
