// A record described once. Its description lists its members (key, member, how present, codec); from it come
// the reader (as read_struct's) and the three writers, which then cannot disagree:
//   text   — compact text, members in the order described (the record's declaration order);
//   stored — the text its JSON value prints: members in byte order of their keys, floats widened, a number
//            that is not finite refused (what was written so far is left incomplete);
//   value  — a JSON value (nlohmann sorts the keys itself).
//
//   struct Hook { std::string url; float volume = 0; };
//   struct HookForm {
//     static constexpr std::string_view name = "Hook";  // in reading errors: "expected struct Hook"
//     static constexpr auto fields = std::tuple{json::field("url", &Hook::url),
//                                               json::field("volume", &Hook::volume)};
//   };
//   json::Described<HookForm>::read(r);  ::text(w, hook);  ::stored(w, hook);  ::value(hook);
//
// A description with `newtype` in place of `fields` is a record written as its one member's own form
// (`static constexpr auto newtype = json::field("", &Delay::seconds)`).
//
// A described record is itself a codec. A codec says how one member type is read and written:
// `read(Reader&)`, `text(TextWriter&, v)`, and either `value(v) -> Result<nlohmann::json>` or
// `put(obj, key, v)`; and `stored(TextWriter&, v)` where its stored text is not its text (a type holding a
// float or an object with sorted keys). Codec<T> has them for plain types; give one explicitly for a member
// read or written another way. `put` and `stored` may give a Status or nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"

namespace vortiq::json {

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return read_string(r); }
  static void text(TextWriter& w, const std::string& v) { w.string(v); }
  static nlohmann::json value(const std::string& v) { return v; }
};

// A float's text is the shortest of its own width; its stored text and value are it widened exactly.
template <class F>
requires std::is_same_v<F, double> || std::is_same_v<F, float>
struct Codec<F> {
  static constexpr Kind kind = Kind::number;
  static Result<F> read(Reader& r) {
    if constexpr (std::is_same_v<F, float>)
      return read_f32(r);
    else
      return read_f64(r);
  }
  static void text(TextWriter& w, F v) {
    if constexpr (std::is_same_v<F, float>)
      w.f32(v);
    else
      w.f64(v);
  }
  static Status stored(TextWriter& w, F v) { return write_finite_f64(w, static_cast<double>(v)); }
  static Result<nlohmann::json> value(F v) { return f64_value(static_cast<double>(v)); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r) { return read_bool(r); }
  static void text(TextWriter& w, bool v) { w.boolean(v); }
  static nlohmann::json value(bool v) { return v; }
};

template <>
struct Codec<std::int32_t> {
  static Result<std::int32_t> read(Reader& r) { return read_i32(r); }
  static void text(TextWriter& w, std::int32_t v) { w.i64(v); }
  static nlohmann::json value(std::int32_t v) { return int_value(v); }
};

template <>
struct Codec<Uuid> {
  static Result<Uuid> read(Reader& r) { return read_uuid(r); }
  static void text(TextWriter& w, const Uuid& v) { w.uuid(v); }
  static nlohmann::json value(const Uuid& v) { return uuid_value(v); }
};

// A free value, taken whole.
template <>
struct Codec<nlohmann::json> {
  static Result<nlohmann::json> read(Reader& r) { return read_value(r); }
  static void text(TextWriter& w, const nlohmann::json& v) { w.value(v); }
  static nlohmann::json value(const nlohmann::json& v) { return v; }
};

namespace detail {

template <class C, class T>
Status codec_stored(TextWriter& w, const T& v) {
  if constexpr (requires { C::stored(w, v); }) {
    if constexpr (std::is_void_v<decltype(C::stored(w, v))>) {
      C::stored(w, v);
      return {};
    } else {
      return C::stored(w, v);
    }
  } else {
    C::text(w, v);
    return {};
  }
}

template <class C, class T>
Result<nlohmann::json> codec_value(const T& v) {
  return C::value(v);
}

template <class C, class T>
Status codec_put(nlohmann::json& obj, std::string_view key, const T& v) {
  if constexpr (requires { C::put(obj, key, v); }) {
    if constexpr (std::is_void_v<decltype(C::put(obj, key, v))>) {
      C::put(obj, key, v);
      return {};
    } else {
      return C::put(obj, key, v);
    }
  } else {
    return json_put_value(obj, key, codec_value<C>(v));
  }
}

}  // namespace detail

// null is none; anything else is read and written by C.
template <class C>
struct OptionalOf {
  using T = typename std::remove_cvref_t<decltype(*C::read(std::declval<Reader&>()))>;
  static Result<std::optional<T>> read(Reader& r) { return read_optional(r, C::read); }
  static void text(TextWriter& w, const std::optional<T>& v) {
    if (v)
      C::text(w, *v);
    else
      w.null();
  }
  static Status stored(TextWriter& w, const std::optional<T>& v) {
    if (v) return detail::codec_stored<C>(w, *v);
    w.null();
    return {};
  }
  static Result<nlohmann::json> value(const std::optional<T>& v) {
    if (v) return detail::codec_value<C>(*v);
    return nlohmann::json(nullptr);
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalOf<Codec<T>> {};

// A pair is an array of two ("a tuple of size 2").
template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Result<std::pair<A, B>> read(Reader& r) {
    auto t = read_tuple(r, "a tuple of size 2", Codec<A>::read, Codec<B>::read);
    if (!t) return fail(std::move(t).error());
    return std::pair<A, B>(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
  }
  static void text(TextWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    Codec<A>::text(w, v.first);
    Codec<B>::text(w, v.second);
    w.end_array();
  }
  static Status stored(TextWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    VQ_TRY_VOID(detail::codec_stored<Codec<A>>(w, v.first));
    VQ_TRY_VOID(detail::codec_stored<Codec<B>>(w, v.second));
    w.end_array();
    return {};
  }
  static Result<nlohmann::json> value(const std::pair<A, B>& v) {
    VQ_TRY(first, detail::codec_value<Codec<A>>(v.first));
    VQ_TRY(second, detail::codec_value<Codec<B>>(v.second));
    return nlohmann::json::array({std::move(*first), std::move(*second)});
  }
};

// A member of a described record.
template <class Rec, class M, class C>
struct Field {
  using Record = Rec;
  using Member = M;
  using Codec = C;
  std::string_view key;
  M Rec::*member;
  Presence presence;
};

template <class Rec, class M>
constexpr Field<Rec, M, Codec<M>> field(std::string_view key, M Rec::*member,
                                        Presence presence = Presence::required) {
  return {key, member, presence};
}
template <class C, class Rec, class M>
constexpr Field<Rec, M, C> field(std::string_view key, M Rec::*member, C,
                                 Presence presence = Presence::required) {
  return {key, member, presence};
}

namespace detail {

// The described members' places, in byte order of their keys.
template <class Fields>
constexpr auto byte_order(const Fields& fields) {
  constexpr std::size_t n = std::tuple_size_v<Fields>;
  const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; }, fields);
  std::array<std::size_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

template <class F>
FieldRule<typename F::Record, typename F::Member, decltype(&F::Codec::read)> rule_of(const F& f) {
  return {f.key, f.presence, f.member, &F::Codec::read};
}

template <class D>
struct RecordOf {
  using type = typename std::tuple_element_t<0, std::remove_cvref_t<decltype(D::fields)>>::Record;
};
template <class D>
requires requires {
  D::newtype;
}
struct RecordOf<D> {
  using type = typename std::remove_cvref_t<decltype(D::newtype)>::Record;
};

}  // namespace detail

template <class D>
struct Described {
  static constexpr bool is_newtype = requires { D::newtype; };
  using Record = typename detail::RecordOf<D>::type;

  // The members' keys, in the order described.
  static constexpr auto keys() {
    if constexpr (is_newtype) {
      return std::array<std::string_view, 0>{};
    } else {
      return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
                        D::fields);
    }
  }
  static constexpr bool has_key(std::string_view key) {
    for (auto k : keys())
      if (k == key) return true;
    return false;
  }
  // The kind of value the record's form is, where its codecs say.
  static constexpr std::optional<Kind> first_kind() {
    if constexpr (!is_newtype) {
      return Kind::object;
    } else {
      using C = typename std::remove_cvref_t<decltype(D::newtype)>::Codec;
      if constexpr (requires { C::kind; })
        return C::kind;
      else
        return std::nullopt;
    }
  }

  static Result<Record> read(Reader& r) {
    if constexpr (is_newtype) {
      using F = std::remove_cvref_t<decltype(D::newtype)>;
      auto v = F::Codec::read(r);
      if (!v) return fail(std::move(v).error());
      Record rec{};
      rec.*D::newtype.member = std::move(*v);
      return rec;
    } else {
      return std::apply(
          [&](const auto&... f) { return read_struct(r, D::name, Record{}, detail::rule_of(f)...); },
          D::fields);
    }
  }

  static void text(TextWriter& w, const Record& rec) {
    if constexpr (is_newtype) {
      using F = std::remove_cvref_t<decltype(D::newtype)>;
      F::Codec::text(w, rec.*D::newtype.member);
    } else {
      w.begin_object();
      std::apply(
          [&](const auto&... f) {
            ((w.key(f.key), std::remove_cvref_t<decltype(f)>::Codec::text(w, rec.*f.member)), ...);
          },
          D::fields);
      w.end_object();
    }
  }

  static Status stored(TextWriter& w, const Record& rec) {
    if constexpr (is_newtype) {
      using F = std::remove_cvref_t<decltype(D::newtype)>;
      return detail::codec_stored<typename F::Codec>(w, rec.*D::newtype.member);
    } else {
      static constexpr auto order = detail::byte_order(D::fields);
      w.begin_object();
      Status s;
      // The first failure ends the fold; on success nothing is assigned.
      auto one = [&](const auto& field) {
        w.key(field.key);
        using C = typename std::remove_cvref_t<decltype(field)>::Codec;
        auto written = detail::codec_stored<C>(w, rec.*field.member);
        if (written) return true;
        s = std::move(written);
        return false;
      };
      const bool all = [&]<std::size_t... P>(std::index_sequence<P...>) {
        return (one(std::get<order[P]>(D::fields)) && ...);
      }
      (std::make_index_sequence<order.size()>());
      if (!all) return s;
      w.end_object();
      return {};
    }
  }

  static Result<nlohmann::json> value(const Record& rec) {
    if constexpr (is_newtype) {
      using F = std::remove_cvref_t<decltype(D::newtype)>;
      return detail::codec_value<typename F::Codec>(rec.*D::newtype.member);
    } else {
      nlohmann::json o = nlohmann::json::object();
      Status s;
      auto one = [&](const auto& field) {
        using C = typename std::remove_cvref_t<decltype(field)>::Codec;
        auto put = detail::codec_put<C>(o, field.key, rec.*field.member);
        if (put) return true;
        s = std::move(put);
        return false;
      };
      const bool all = std::apply([&](const auto&... f) { return (one(f) && ...); }, D::fields);
      if (!all) return fail(std::move(s).error());
      return o;
    }
  }
};

}  // namespace vortiq::json
