/*
 * Reads typed values from a Reader, which delivers one JSON value step by step. The common path is
 * to peek at the kind, refuse a wrong one with an invalid-type error, and then consume the value.
 * Scalars go through scalar_of_kind, while records, tuples and tagged enums drive the reader's
 * begin, next and end calls themselves. Errors are returned at once, leaving the reader in the
 * middle of the value, so a caller must stop there. Content met before its enum tag is held in
 * memory and read once the variant is known.
 */
#include "vortiq/json/read.hpp"

#include <limits>

namespace vortiq::json {

// A number leaves the first switch by break and is told apart by its type in the second. For a
// string, the result only views the scalar's text, so it must be used while that text lives.
Unexpected unexpected_of(const Scalar& s) {
  switch (s.kind) {
    case Kind::null:
      return Unexpected::null();
    case Kind::boolean:
      return Unexpected::boolean(s.b);
    case Kind::string:
      return Unexpected::string(s.s);
    case Kind::array:
      return Unexpected::of(Unexpected::Kind::sequence);
    case Kind::object:
      return Unexpected::of(Unexpected::Kind::map);
    case Kind::number:
      break;
  }
  switch (s.n.type) {
    case Number::Type::u64:
      return Unexpected::unsigned_int(s.n.u);
    case Number::Type::i64:
      return Unexpected::signed_int(s.n.i);
    case Number::Type::f64:
      break;
  }
  return Unexpected::floating(s.n.f);
}

// Describes the value that comes next. Arrays and objects are named from the peeked kind alone,
// but a scalar is read so that the message can show it. If that read fails, its own error is
// returned in place of the type mismatch.
Error invalid_type(Reader& r, std::string_view expected) {
  auto k = r.peek();
  if (!k) return std::move(k).error();
  if (*k == Kind::array)
    return r.error(msg::invalid_type(Unexpected::of(Unexpected::Kind::sequence), expected));
  if (*k == Kind::object) return r.error(msg::invalid_type(Unexpected::of(Unexpected::Kind::map), expected));
  auto s = r.scalar();
  if (!s) return std::move(s).error();
  return r.error(msg::invalid_type(unexpected_of(*s), expected));
}

namespace {

// Consumes the next value when it is of kind `k`; otherwise the invalid-type error.
Result<Scalar> scalar_of_kind(Reader& r, Kind k, std::string_view expected) {
  auto found = r.peek();
  if (!found) return fail(std::move(found).error());
  if (*found != k) return fail(invalid_type(r, expected));
  return r.scalar();
}

// Reads a number that must fit T exactly. An integer outside the range is an invalid value; a
// float is an invalid type, even 2.0.
template <class T>
Result<T> read_integer(Reader& r, std::string_view expected) {
  auto s = scalar_of_kind(r, Kind::number, expected);
  if (!s) return fail(std::move(s).error());
  const Number& n = s->n;
  using L = std::numeric_limits<T>;
  switch (n.type) {
    case Number::Type::u64:
      // Comparing as unsigned 64-bit suits every T used here: for std::int32_t, 2147483647 passes
      // and 2147483648 is refused. For std::uint64_t the test is never true.
      if (n.u > static_cast<std::uint64_t>(L::max()))
        return fail(r.error(msg::invalid_value(Unexpected::unsigned_int(n.u), expected)));
      return static_cast<T>(n.u);
    case Number::Type::i64:
      // Only the lower limit is tested, so this relies on i64 numbers being negative, with the
      // others arriving as u64. For std::int32_t, -2147483648 passes and -2147483649 does not. An
      // unsigned T refuses any i64 number.
      if constexpr (L::is_signed) {
        if (n.i >= static_cast<std::int64_t>(L::min())) return static_cast<T>(n.i);
      }
      return fail(r.error(msg::invalid_value(Unexpected::signed_int(n.i), expected)));
    case Number::Type::f64:
      break;
  }
  return fail(r.error(msg::invalid_type(Unexpected::floating(n.f), expected)));
}

// Takes integers as well as floats. An integer too long for T is rounded without an error:
// 9007199254740993 becomes 9007199254740992 as a double.
template <class T>
Result<T> read_float(Reader& r, std::string_view expected) {
  auto s = scalar_of_kind(r, Kind::number, expected);
  if (!s) return fail(std::move(s).error());
  switch (s->n.type) {
    case Number::Type::u64:
      return static_cast<T>(s->n.u);
    case Number::Type::i64:
      return static_cast<T>(s->n.i);
    case Number::Type::f64:
      break;
  }
  return static_cast<T>(s->n.f);
}

std::optional<std::size_t> find(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// The variant's index is its position in `names`, so the order of that table must match the
// caller's numbering.
Result<std::size_t> variant_index(Reader& r, std::span<const std::string_view> names, std::string_view name) {
  if (auto i = find(names, name)) return *i;
  return fail(r.error(msg::unknown_variant(name, names)));
}

}  // namespace

Status detail::read_null(Reader& r, std::string_view expected) {
  auto s = scalar_of_kind(r, Kind::null, expected);
  if (!s) return fail(std::move(s).error());
  return {};
}

Result<bool> detail::read_bool(Reader& r, std::string_view expected) {
  auto s = scalar_of_kind(r, Kind::boolean, expected);
  if (!s) return fail(std::move(s).error());
  return s->b;
}

// Copies the text, so the result does not depend on the scalar or the reader.
Result<std::string> detail::read_string(Reader& r, std::string_view expected) {
  auto s = scalar_of_kind(r, Kind::string, expected);
  if (!s) return fail(std::move(s).error());
  return std::string(s->s);
}

Result<std::uint64_t> detail::read_u64(Reader& r, std::string_view expected) {
  return read_integer<std::uint64_t>(r, expected);
}
Result<std::uint32_t> detail::read_u32(Reader& r, std::string_view expected) {
  return read_integer<std::uint32_t>(r, expected);
}
Result<std::int32_t> detail::read_i32(Reader& r, std::string_view expected) {
  return read_integer<std::int32_t>(r, expected);
}
Result<std::int64_t> detail::read_i64(Reader& r, std::string_view expected) {
  return read_integer<std::int64_t>(r, expected);
}
Result<double> detail::read_f64(Reader& r, std::string_view expected) {
  return read_float<double>(r, expected);
}
Result<float> detail::read_f32(Reader& r, std::string_view expected) {
  return read_float<float>(r, expected);
}

// Two failures are possible for a readable value: one that is not a string is an invalid type, and
// a string that does not parse gives the fixed prefix followed by the parser's reason.
Result<Uuid> detail::read_uuid(Reader& r) {
  auto s = scalar_of_kind(r, Kind::string, "a UUID string");
  if (!s) return fail(std::move(s).error());
  auto u = Uuid::parse(s->s);
  if (!u) return fail(r.error(std::string(msg::uuid_failed) + u.error()));
  return *u;
}

// The kind is checked before r.value() builds anything, so an array or scalar is refused first.
Result<nlohmann::json> detail::read_object(Reader& r, std::string_view expected) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::object) return fail(invalid_type(r, expected));
  return r.value();
}

// Reads a variant that carries no data and returns its index. Where the tag comes with content,
// that content must be null.
Result<std::size_t> read_unit_enum(Reader& r, std::span<const std::string_view> names) {
  std::size_t index = 0;
  auto tag = detail::external_tag(r, names, index);
  if (!tag) return fail(std::move(tag).error());
  if (tag->has_content) {
    if (auto s = read_null(r, "unit"); !s) return fail(std::move(s).error());
    // Called only when there was content; a tag without content needs no closing step.
    if (auto s = r.enum_end(); !s) return fail(std::move(s).error());
  }
  return index;
}

// Accepts a variant's name or, from held content only, its index.
Result<std::size_t> read_variant_identifier(Reader& r, std::span<const std::string_view> names) {
  constexpr std::string_view expected = "variant identifier";
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k == Kind::string) {
    auto s = r.scalar();
    if (!s) return fail(std::move(s).error());
    return variant_index(r, names, s->s);
  }
  // In a source that is not held, a number falls through to the invalid-type error at the end.
  if (*k == Kind::number && r.source() == Source::held) {
    auto s = r.scalar();
    if (!s) return fail(std::move(s).error());
    if (s->n.type != Number::Type::u64) return fail(r.error(msg::invalid_type(unexpected_of(*s), expected)));
    // With three names, index 3 gives "invalid value: integer `3`, expected variant index 0 <= i <
    // 3".
    if (s->n.u >= names.size()) {
      std::string what = "variant index 0 <= i < " + std::to_string(names.size());
      return fail(r.error(msg::invalid_value(Unexpected::unsigned_int(s->n.u), what)));
    }
    return static_cast<std::size_t>(s->n.u);
  }
  return fail(invalid_type(r, expected));
}

namespace detail {

Status tuple_begin(Reader& r, std::string_view expected) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::array) return fail(invalid_type(r, expected));
  return r.begin_array();
}

// Moves to the next element, which the caller then reads. `index` doubles as the length found: if
// the array ends where element 2 should be, two elements were present and the error says "invalid
// length 2".
Status tuple_element(Reader& r, std::size_t index, std::string_view expected) {
  auto more = r.next_element();
  if (!more) return fail(std::move(more).error());
  if (!*more) return fail(r.error(msg::invalid_length(index, expected)));
  return {};
}

// Fills the record behind `rec` from an object, by key, or from an array, by position in `fields`.
// Each `apply` must consume exactly one value, or the following keys and elements would be
// misread. Fields are written as they arrive, so after an error the record may be partly filled.
Status read_struct(Reader& r, std::string_view name, std::span<const FieldRef> fields, void* rec) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k == Kind::object) {
    VQ_TRY_VOID(r.begin_object());
    std::vector<bool> seen(fields.size());
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(std::move(key).error());
      if (!*key) break;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != **key) ++i;
      // Unknown keys are passed over, and repeats of them go unnoticed.
      if (i == fields.size()) {
        VQ_TRY_VOID(r.skip());
        continue;
      }
      // Tested before the value is read, so a repeat never overwrites the first value.
      if (seen[i]) return fail(r.error(msg::duplicate_field(fields[i].key)));
      seen[i] = true;
      VQ_TRY_VOID(fields[i].apply(fields[i].rule, r, rec));
    }
    // The first missing field in the order of `fields` is the one reported. Absent fields that are
    // not required keep what the record already held.
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && fields[i].presence == Presence::required)
        return fail(r.error(msg::missing_field(fields[i].key)));
    return {};
  }
  if (*k == Kind::array) {
    VQ_TRY_VOID(r.begin_array());
    // Set once the reader has reported the end, so that next_element is not called again for the
    // remaining fields.
    bool ended = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!ended) {
        auto more = r.next_element();
        if (!more) return fail(std::move(more).error());
        ended = !*more;
      }
      if (ended) {
        // Only defaulted fields may be absent here. With a required, b defaulted and c required,
        // the array [1] fills a, skips b and fails at c with "invalid length 2": the number is the
        // field's index.
        if (fields[i].presence == Presence::defaulted) continue;
        return fail(r.error(msg::invalid_length(i, msg::struct_with(name, fields.size()))));
      }
      VQ_TRY_VOID(fields[i].apply(fields[i].rule, r, rec));
    }
    // If the loop ran out of fields first, the array is still open and end_array has to finish it.
    // If next_element reported the end, it is already finished.
    if (!ended) return r.end_array();
    return {};
  }
  return fail(invalid_type(r, "struct " + std::string(name)));
}

Result<EnumTag> external_tag(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  auto tag = r.enum_begin();
  if (!tag) return tag;
  auto i = variant_index(r, names, tag->name);
  if (!i) return fail(std::move(i).error());
  index = *i;
  // The name now comes from the caller's table and no longer from the reader. `index` is set only
  // when the name is known.
  tag->name = names[index];
  return tag;
}

namespace {

// After the tag and the content: the rest of the object may hold neither again.
Status adjacent_rest(Reader& r, std::string_view tag_key, std::string_view content_key) {
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) return {};
    if (**key == tag_key) return fail(r.error(msg::duplicate_field(tag_key)));
    if (**key == content_key) return fail(r.error(msg::duplicate_field(content_key)));
    VQ_TRY_VOID(r.skip());
  }
}

}  // namespace

// Reads an enum whose tag and content are two members, in either order, or a two-element array.
// `on_variant` runs at most once, after the tag is known, with a reader placed at the content, or
// with null for a variant without content. `has_content` is indexed like `names` and must be as
// long.
Status read_adjacent(Reader& r, std::string_view enum_name, std::span<const std::string_view> names,
                     const std::vector<bool>& has_content, std::string_view tag_key,
                     std::string_view content_key, FunctionRef<Status(std::size_t, Reader*)> on_variant) {
  // A variant without content may still have the content member, but it must be null; it is
  // consumed here, before on_variant is told there is nothing to read.
  auto content_of = [&](std::size_t i, Reader& from) -> Status {
    if (has_content[i]) return on_variant(i, &from);
    VQ_TRY_VOID(read_null(from, msg::unit_variant(enum_name, names[i])));
    return on_variant(i, nullptr);
  };
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k == Kind::object) {
    VQ_TRY_VOID(r.begin_object());
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(std::move(key).error());
      if (!*key) return fail(r.error(msg::missing_field(tag_key)));
      if (**key == tag_key) {
        // Tag first: the variant is known, so its content can be read straight from `r` without a
        // copy.
        auto i = read_unit_enum(r, names);
        if (!i) return fail(std::move(i).error());
        for (;;) {
          auto next = r.next_key();
          if (!next) return fail(std::move(next).error());
          if (!*next) {
            // The object ended with the tag alone, which is enough only for a variant without
            // content.
            if (has_content[*i]) return fail(r.error(msg::missing_field(content_key)));
            return on_variant(*i, nullptr);
          }
          if (**next == tag_key) return fail(r.error(msg::duplicate_field(tag_key)));
          if (**next == content_key) {
            VQ_TRY_VOID(content_of(*i, r));
            return adjacent_rest(r, tag_key, content_key);
          }
          VQ_TRY_VOID(r.skip());
        }
      }
      if (**key == content_key) {
        // Content first: its type is unknown until the tag arrives, so it is captured whole.
        auto held = r.hold();
        if (!held) return fail(std::move(held).error());
        for (;;) {
          auto next = r.next_key();
          if (!next) return fail(std::move(next).error());
          if (!*next) return fail(r.error(msg::missing_field(tag_key)));
          if (**next == content_key) return fail(r.error(msg::duplicate_field(content_key)));
          if (**next == tag_key) {
            auto i = read_unit_enum(r, names);
            if (!i) return fail(std::move(i).error());
            HeldReader hr(*held);
            // The content is read from the held copy while `r` stands after the tag, so an error
            // from `hr` goes through r.locate before it is returned.
            if (auto s = content_of(*i, hr); !s) return fail(r.locate(std::move(s).error()));
            return adjacent_rest(r, tag_key, content_key);
          }
          VQ_TRY_VOID(r.skip());
        }
      }
      VQ_TRY_VOID(r.skip());
    }
  }
  // Both elements are needed here, even for a variant without content: ["A"] fails with "invalid
  // length 1", while ["A", null] is read.
  if (*k == Kind::array) {
    const std::string expecting = "adjacently tagged enum " + std::string(enum_name);
    VQ_TRY_VOID(r.begin_array());
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return fail(r.error(msg::invalid_length(0, expecting)));
    auto i = read_variant_identifier(r, names);
    if (!i) return fail(std::move(i).error());
    more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return fail(r.error(msg::invalid_length(1, expecting)));
    VQ_TRY_VOID(content_of(*i, r));
    return r.end_array();
  }
  return fail(invalid_type(r, "adjacently tagged enum " + std::string(enum_name)));
}

// Splits an enum whose tag sits among its own data: returns the variant's index and everything
// else as held content, for the caller to read as that variant. An object leaves an object, and an
// array leaves the elements after its first.
Result<std::pair<std::size_t, Held>> read_internal(Reader& r, std::string_view tag_key,
                                                   std::string_view enum_name,
                                                   std::span<const std::string_view> names) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k == Kind::object) {
    if (auto s = r.begin_object(); !s) return fail(std::move(s).error());
    std::optional<std::size_t> index;
    Held::Object rest;
    for (;;) {
      auto key = r.next_key();
      if (!key) return fail(std::move(key).error());
      if (!*key) break;
      if (**key == tag_key) {
        if (index) return fail(r.error(msg::duplicate_field(tag_key)));
        auto i = read_variant_identifier(r, names);
        if (!i) return fail(std::move(i).error());
        index = *i;
        continue;
      }
      // The key is copied before hold() moves the reader on, because the key's text may not
      // outlast that call.
      std::string name(**key);
      auto h = r.hold();
      if (!h) return fail(std::move(h).error());
      rest.emplace_back(std::move(name), std::move(*h));
    }
    // The tag may stand anywhere in the object, so its absence is known only at the end.
    if (!index) return fail(r.error(msg::missing_field(tag_key)));
    return std::pair<std::size_t, Held>(*index, Held(std::move(rest)));
  }
  if (*k == Kind::array) {
    if (auto s = r.begin_array(); !s) return fail(std::move(s).error());
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    // An empty array is reported as a missing tag, not as a wrong length.
    if (!*more) return fail(r.error(msg::missing_field(tag_key)));
    auto i = read_variant_identifier(r, names);
    if (!i) return fail(std::move(i).error());
    Held::Array rest;
    // Runs until next_element reports the end, so no end_array call follows.
    for (;;) {
      more = r.next_element();
      if (!more) return fail(std::move(more).error());
      if (!*more) break;
      auto h = r.hold();
      if (!h) return fail(std::move(h).error());
      rest.push_back(std::move(*h));
    }
    return std::pair<std::size_t, Held>(*i, Held(std::move(rest)));
  }
  return fail(invalid_type(r, "internally tagged enum " + std::string(enum_name)));
}

}  // namespace detail
}  // namespace vortiq::json
