// Typed reading: one reader per record, written once over `Reader&`, serves JSON text, parsed values and
// held content alike, with the shared error texts.
//
//   struct Step { std::string name; std::uint32_t weight = 1; std::optional<bool> detach; };
//
//   json::Result<Step> read_step(json::Reader& r) {
//     return json::read_struct(r, "Step", Step{},
//                              json::required("name", &Step::name),            // missing: "missing field
//                              `name`" json::defaulted("weight", &Step::weight),       // missing (map or
//                              array): keeps 1 json::optional("detach", &Step::detach));       // missing
//                              from a map: nullopt
//   }
//
//   using Shape = std::variant<Dot, Line>;
//   json::Result<Shape> read_shape(json::Reader& r) {
//     static const json::Variants<Shape> variants{
//         json::unit_variant<Shape>("Dot", Dot{}),
//         json::content_variant<Shape>("Line", [](json::Reader& c) -> json::Result<Shape> {
//           auto len = json::read_f64(c);
//           if (!len) return json::fail(std::move(len).error());
//           return Shape{Line{*len}};
//         })};
//     return json::read_adjacent_enum(r, "Shape", variants);   // {"t": "Line", "c": 2.5}, ["Dot", null], ...
//   }
//
//   json::from_text(text, read_step);                // whole text; errors end with " at line L column C"
//   json::from_value(std::move(value), read_step);   // a parsed nlohmann::json, consumed
//
// Field kinds: the default reader of a member's type comes from `Read<T>` (bool, std::string, the integer
// types with their own expectation names, double, float, Uuid, nlohmann::json, std::optional, std::vector);
// give a reader explicitly for another expectation (`[](json::Reader& r) { return json::read_u64(r, "usize");
// }`) or specialise `Read<T>` for a record. Array forms, duplicate and unknown keys, missing members and the
// invalid-type/length texts follow from the tables; records never build those texts themselves.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vortiq/json/reader.hpp"
#include "vortiq/json/uuid.hpp"

namespace vortiq::json {

// The found-value description of a scalar.
Unexpected unexpected_of(const Scalar& s);
// The invalid-type error for the next value (a scalar is consumed to describe it), or the syntax error met.
Error invalid_type(Reader& r, std::string_view expected);

// The scalar readers are function objects, so they can be handed to read_list, read_tuple and the fields
// as they are; the optional second argument names the expectation in the invalid-type text.
namespace detail {
Status read_null(Reader& r, std::string_view expected);
Result<bool> read_bool(Reader& r, std::string_view expected);
Result<std::string> read_string(Reader& r, std::string_view expected);
Result<std::uint64_t> read_u64(Reader& r, std::string_view expected);
Result<std::uint32_t> read_u32(Reader& r, std::string_view expected);
Result<std::int32_t> read_i32(Reader& r, std::string_view expected);
Result<std::int64_t> read_i64(Reader& r, std::string_view expected);
Result<double> read_f64(Reader& r, std::string_view expected);
Result<float> read_f32(Reader& r, std::string_view expected);
Result<nlohmann::json> read_object(Reader& r, std::string_view expected);
Result<Uuid> read_uuid(Reader& r);
}  // namespace detail

inline constexpr struct ReadNull {
  Status operator()(Reader& r, std::string_view expected = "unit") const {
    return detail::read_null(r, expected);
  }
} read_null{};
inline constexpr struct ReadBool {
  Result<bool> operator()(Reader& r, std::string_view expected = "a boolean") const {
    return detail::read_bool(r, expected);
  }
} read_bool{};
inline constexpr struct ReadString {
  Result<std::string> operator()(Reader& r, std::string_view expected = "a string") const {
    return detail::read_string(r, expected);
  }
} read_string{};
inline constexpr struct ReadU64 {
  Result<std::uint64_t> operator()(Reader& r, std::string_view expected = "u64") const {
    return detail::read_u64(r, expected);
  }
} read_u64{};
inline constexpr struct ReadU32 {
  Result<std::uint32_t> operator()(Reader& r, std::string_view expected = "u32") const {
    return detail::read_u32(r, expected);
  }
} read_u32{};
inline constexpr struct ReadI32 {
  Result<std::int32_t> operator()(Reader& r, std::string_view expected = "i32") const {
    return detail::read_i32(r, expected);
  }
} read_i32{};
inline constexpr struct ReadI64 {
  Result<std::int64_t> operator()(Reader& r, std::string_view expected = "i64") const {
    return detail::read_i64(r, expected);
  }
} read_i64{};
// Any number, converted (read_f32 likewise, to the nearest float).
inline constexpr struct ReadF64 {
  Result<double> operator()(Reader& r, std::string_view expected = "f64") const {
    return detail::read_f64(r, expected);
  }
} read_f64{};
inline constexpr struct ReadF32 {
  Result<float> operator()(Reader& r, std::string_view expected = "f32") const {
    return detail::read_f32(r, expected);
  }
} read_f32{};
// An object of free values.
inline constexpr struct ReadObject {
  Result<nlohmann::json> operator()(Reader& r, std::string_view expected = "a map") const {
    return detail::read_object(r, expected);
  }
} read_object{};
// A string holding a UUID; a bad one fails with "UUID parsing failed: <reason>".
inline constexpr struct ReadUuid {
  Result<Uuid> operator()(Reader& r) const { return detail::read_uuid(r); }
} read_uuid{};
// Any value, null included, taken whole.
inline constexpr struct ReadValue_ {
  Result<nlohmann::json> operator()(Reader& r) const { return r.value(); }
} read_value{};
inline constexpr struct ReadHeld {
  Result<Held> operator()(Reader& r) const { return r.hold(); }
} read_held{};

template <class T>
struct Read;  // Read<T>::read(Reader&) -> Result<T>

template <class F>
using ReadValue = typename std::invoke_result_t<F&, Reader&>::value_type;

// null is absent; anything else is read by `read`.
template <class F>
Result<std::optional<ReadValue<F>>> read_optional(Reader& r, F&& read) {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k == Kind::null) {
    if (auto s = r.scalar(); !s) return fail(std::move(s).error());
    return std::optional<ReadValue<F>>();
  }
  auto v = read(r);
  if (!v) return fail(std::move(v).error());
  return std::optional<ReadValue<F>>(std::move(*v));
}

// A JSON array, each element read by `read`; the first bad element fails the list.
template <class F>
Result<std::vector<ReadValue<F>>> read_list(Reader& r, F&& read, std::string_view expected = "a sequence") {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::array) return fail(invalid_type(r, expected));
  if (auto s = r.begin_array(); !s) return fail(std::move(s).error());
  std::vector<ReadValue<F>> out;
  for (;;) {
    auto more = r.next_element();
    if (!more) return fail(std::move(more).error());
    if (!*more) return out;
    auto v = read(r);
    if (!v) return fail(std::move(v).error());
    out.push_back(std::move(*v));
  }
}

// A JSON object, each value read by `read`; the last of repeated keys wins.
template <class F>
Result<std::map<std::string, ReadValue<F>, std::less<>>> read_map(Reader& r, F&& read,
                                                                  std::string_view expected = "a map") {
  auto k = r.peek();
  if (!k) return fail(std::move(k).error());
  if (*k != Kind::object) return fail(invalid_type(r, expected));
  if (auto s = r.begin_object(); !s) return fail(std::move(s).error());
  std::map<std::string, ReadValue<F>, std::less<>> out;
  for (;;) {
    auto key = r.next_key();
    if (!key) return fail(std::move(key).error());
    if (!*key) return out;
    std::string name(**key);
    auto v = read(r);
    if (!v) return fail(std::move(v).error());
    out.insert_or_assign(std::move(name), std::move(*v));
  }
}

namespace detail {
Status tuple_begin(Reader& r, std::string_view expected);
Status tuple_element(Reader& r, std::size_t index, std::string_view expected);
}  // namespace detail

// A JSON array of exactly sizeof...(F) elements (expected e.g. "a tuple of size 2").
template <class... F>
Result<std::tuple<ReadValue<F>...>> read_tuple(Reader& r, std::string_view expected, F&&... read) {
  if (auto s = detail::tuple_begin(r, expected); !s) return fail(std::move(s).error());
  std::tuple<std::optional<ReadValue<F>>...> parts;
  std::optional<Error> err;
  std::size_t index = 0;
  auto one = [&](auto& slot, auto& fn) {
    if (err) return;
    if (auto s = detail::tuple_element(r, index++, expected); !s) {
      err.emplace(std::move(s).error());
      return;
    }
    auto v = fn(r);
    if (!v) {
      err.emplace(std::move(v).error());
      return;
    }
    slot.emplace(std::move(*v));
  };
  std::apply([&](auto&... slot) { (one(slot, read), ...); }, parts);
  if (err) return fail(std::move(*err));
  if (auto s = r.end_array(); !s) return fail(std::move(s).error());
  return std::apply([](auto&... slot) { return std::tuple<ReadValue<F>...>(std::move(*slot)...); }, parts);
}

// Default readers by type.
template <>
struct Read<bool> {
  static Result<bool> read(Reader& r) { return read_bool(r); }
};
template <>
struct Read<std::string> {
  static Result<std::string> read(Reader& r) { return read_string(r); }
};
template <>
struct Read<std::uint64_t> {
  static Result<std::uint64_t> read(Reader& r) { return read_u64(r); }
};
template <>
struct Read<std::uint32_t> {
  static Result<std::uint32_t> read(Reader& r) { return read_u32(r); }
};
template <>
struct Read<std::int32_t> {
  static Result<std::int32_t> read(Reader& r) { return read_i32(r); }
};
template <>
struct Read<std::int64_t> {
  static Result<std::int64_t> read(Reader& r) { return read_i64(r); }
};
template <>
struct Read<double> {
  static Result<double> read(Reader& r) { return read_f64(r); }
};
template <>
struct Read<float> {
  static Result<float> read(Reader& r) { return read_f32(r); }
};
template <>
struct Read<Uuid> {
  static Result<Uuid> read(Reader& r) { return read_uuid(r); }
};
template <>
struct Read<nlohmann::json> {
  static Result<nlohmann::json> read(Reader& r) { return read_value(r); }
};
template <class T>
struct Read<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) { return read_optional(r, Read<T>::read); }
};
template <class T>
struct Read<std::vector<T>> {
  static Result<std::vector<T>> read(Reader& r) { return read_list(r, Read<T>::read); }
};

// Records.

// required: a map without it fails with "missing field"; an array too short fails with "invalid length".
// optional: may be left out of a map (the member keeps its initial value); an array must still hold it.
// defaulted: may be left out of a map or off the end of an array (the member keeps its initial value).
enum class Presence : std::uint8_t { required, optional, defaulted };

template <class Rec, class M, class F>
struct FieldRule {
  std::string_view key;
  Presence presence;
  M Rec::*member;
  F read;
};

template <class Rec, class M>
auto required(std::string_view key, M Rec::*member) {
  return FieldRule<Rec, M, decltype(&Read<M>::read)>{key, Presence::required, member, &Read<M>::read};
}
template <class Rec, class M, class F>
auto required(std::string_view key, M Rec::*member, F read) {
  return FieldRule<Rec, M, F>{key, Presence::required, member, std::move(read)};
}
template <class Rec, class M>
auto optional(std::string_view key, M Rec::*member) {
  return FieldRule<Rec, M, decltype(&Read<M>::read)>{key, Presence::optional, member, &Read<M>::read};
}
template <class Rec, class M, class F>
auto optional(std::string_view key, M Rec::*member, F read) {
  return FieldRule<Rec, M, F>{key, Presence::optional, member, std::move(read)};
}
template <class Rec, class M>
auto defaulted(std::string_view key, M Rec::*member) {
  return FieldRule<Rec, M, decltype(&Read<M>::read)>{key, Presence::defaulted, member, &Read<M>::read};
}
template <class Rec, class M, class F>
auto defaulted(std::string_view key, M Rec::*member, F read) {
  return FieldRule<Rec, M, F>{key, Presence::defaulted, member, std::move(read)};
}

namespace detail {

struct FieldRef {
  std::string_view key;
  Presence presence;
  const void* rule;
  Status (*apply)(const void* rule, Reader& r, void* rec);
};

template <class Rec, class M, class F>
FieldRef field_ref(const FieldRule<Rec, M, F>& f) {
  return FieldRef{f.key, f.presence, &f, [](const void* s, Reader& r, void* rec) -> Status {
                    const auto& rule = *static_cast<const FieldRule<Rec, M, F>*>(s);
                    auto v = std::invoke(rule.read, r);
                    if (!v) return fail(std::move(v).error());
                    static_cast<Rec*>(rec)->*rule.member = std::move(*v);
                    return {};
                  }};
}

Status read_struct(Reader& r, std::string_view name, std::span<const FieldRef> fields, void* rec);

}  // namespace detail

// A record from an object (members by key) or an array (members by position, in the order given).
// `init` holds the values of members that may be absent.
template <class Rec, class... Fs>
Result<Rec> read_struct(Reader& r, std::string_view name, Rec init, const Fs&... fields) {
  const detail::FieldRef refs[] = {detail::field_ref(fields)...};
  if (auto s = detail::read_struct(r, name, refs, &init); !s) return fail(std::move(s).error());
  return init;
}

// Enums.

template <class T>
struct Variant {
  std::string_view name;
  std::function<Result<T>(Reader&)> content;  // empty for a variant without content
  std::function<T()> unit;
};

template <class T>
Variant<T> unit_variant(std::string_view name, T value) {
  return Variant<T>{name, {}, [v = std::move(value)] { return v; }};
}
template <class T, class F>
Variant<T> content_variant(std::string_view name, F read) {
  return Variant<T>{name, std::function<Result<T>(Reader&)>(std::move(read)), {}};
}

// The variants of an enum in declaration order (their order gives the index and the error's name list).
template <class T>
class Variants {
 public:
  Variants(std::initializer_list<Variant<T>> vs) : Variants(std::vector<Variant<T>>(vs)) {}
  // For an enum whose variants are built from a table.
  explicit Variants(std::vector<Variant<T>> vs) : variants_(std::move(vs)) {
    for (const auto& v : variants_) {
      names_.push_back(v.name);
      has_content_.push_back(static_cast<bool>(v.content));
    }
  }
  const Variant<T>& operator[](std::size_t i) const { return variants_[i]; }
  std::span<const std::string_view> names() const { return names_; }
  const std::vector<bool>& has_content() const { return has_content_; }

 private:
  std::vector<Variant<T>> variants_;
  std::vector<std::string_view> names_;
  std::vector<bool> has_content_;
};

// A variant without content given by name: "Name", or {"Name": null}. Gives the variant's index.
Result<std::size_t> read_unit_enum(Reader& r, std::span<const std::string_view> names);
// A variant named by a string (held content also takes its index).
Result<std::size_t> read_variant_identifier(Reader& r, std::span<const std::string_view> names);

namespace detail {

// A callable reference that does not own its target.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F>
  FunctionRef(F& f)
      : obj_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(std::forward<A>(a)...); }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

// `content` is null for a content-less variant whose content was absent.
Status read_adjacent(Reader& r, std::string_view enum_name, std::span<const std::string_view> names,
                     const std::vector<bool>& has_content, std::string_view tag_key,
                     std::string_view content_key, FunctionRef<Status(std::size_t, Reader*)> on_variant);
Result<std::pair<std::size_t, Held>> read_internal(Reader& r, std::string_view tag_key,
                                                   std::string_view enum_name,
                                                   std::span<const std::string_view> names);
Result<EnumTag> external_tag(Reader& r, std::span<const std::string_view> names, std::size_t& index);

}  // namespace detail

// Adjacently tagged: {"t": name, "c": content} in either order (content met first is held), or [name,
// content]. A variant without content takes a missing or null content.
template <class T>
Result<T> read_adjacent_enum(Reader& r, std::string_view enum_name, const Variants<T>& variants,
                             std::string_view tag_key = "t", std::string_view content_key = "c") {
  std::optional<T> out;
  auto on_variant = [&](std::size_t i, Reader* content) -> Status {
    if (!variants[i].content) {
      out.emplace(variants[i].unit());
      return {};
    }
    auto v = variants[i].content(*content);
    if (!v) return fail(std::move(v).error());
    out.emplace(std::move(*v));
    return {};
  };
  if (auto s = detail::read_adjacent(r, enum_name, variants.names(), variants.has_content(), tag_key,
                                     content_key, on_variant);
      !s)
    return fail(std::move(s).error());
  return std::move(*out);
}

// Internally tagged: an object whose `tag_key` member names the variant (the other members are held and read
// by the variant), or an array whose first element names it (the rest is held).
template <class T>
Result<T> read_internal_enum(Reader& r, std::string_view tag_key, std::string_view enum_name,
                             const Variants<T>& variants) {
  auto tagged = detail::read_internal(r, tag_key, enum_name, variants.names());
  if (!tagged) return fail(std::move(tagged).error());
  auto& [index, rest] = *tagged;
  if (!variants[index].content) return variants[index].unit();
  HeldReader hr(rest);
  auto v = variants[index].content(hr);
  if (!v) return fail(r.locate(std::move(v).error()));
  return v;
}

// Externally tagged: "Name" for a variant without content, {"Name": content} for either kind.
template <class T>
Result<T> read_external_enum(Reader& r, const Variants<T>& variants) {
  std::size_t index = 0;
  auto tag = detail::external_tag(r, variants.names(), index);
  if (!tag) return fail(std::move(tag).error());
  const auto& v = variants[index];
  if (!v.content) {
    if (tag->has_content) {
      if (auto s = read_null(r, "unit"); !s) return fail(std::move(s).error());
      if (auto s = r.enum_end(); !s) return fail(std::move(s).error());
    }
    return v.unit();
  }
  if (!tag->has_content)
    return fail(
        r.error(msg::invalid_type(Unexpected::of(Unexpected::Kind::unit_variant), "newtype variant")));
  auto out = v.content(r);
  if (!out) return out;
  if (auto s = r.enum_end(); !s) return fail(std::move(s).error());
  return out;
}

}  // namespace vortiq::json
