// The number of enumerators of an enum whose values run 0, 1, 2, ... without a gap, found at compile time,
// so that tables indexed by the enum can be checked against it. The compiler's spelling of a template
// argument tells a named value from any other: GCC and Clang print a name as the name and any other value
// as a cast, "(E)n" (the type itself in parentheses where it lies in an anonymous namespace, for Clang).
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vortiq {

namespace detail {

// True when `value` is spelled as a cast, "(E)n" or "(E)-n": after its last ')' only a number follows. A name
// can hold parentheses too (Clang's "(anonymous namespace)::E::A"), but never ends in "):" plus digits alone.
constexpr bool spelled_as_cast(std::string_view value) {
  if (value.empty() || value.front() != '(') return false;
  const auto close = value.rfind(')');
  if (close == std::string_view::npos || close + 1 == value.size()) return false;
  std::string_view number = value.substr(close + 1);
  if (number.front() == '-') number.remove_prefix(1);
  if (number.empty()) return false;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

template <auto V>
constexpr bool names_enumerator() {
  constexpr std::string_view signature = __PRETTY_FUNCTION__;
  constexpr auto at = signature.find("V = ");
  static_assert(at != std::string_view::npos, "the compiler spells template arguments as GCC and Clang do");
  constexpr auto end = signature.find_first_of(";]", at);
  static_assert(end != std::string_view::npos, "the compiler spells template arguments as GCC and Clang do");
  return !spelled_as_cast(signature.substr(at + 4, end - (at + 4)));
}

template <class E, std::size_t... I>
constexpr std::size_t count_enumerators(std::index_sequence<I...>) {
  constexpr bool named[] = {names_enumerator<static_cast<E>(I)>()...};
  std::size_t count = 0;
  while (count < sizeof...(I) && named[count]) ++count;
  return count;
}

}  // namespace detail

// Values from 0 up are probed until one names no enumerator; `limit` bounds the search.
// A scoped enum (or one with a fixed underlying type), so that every probed value is one of its values.
template <class E, std::size_t limit = 64>
constexpr std::size_t enumerator_count() {
  static_assert(std::is_enum_v<E>);
  constexpr std::size_t count = detail::count_enumerators<E>(std::make_index_sequence<limit>());
  static_assert(count < limit, "more enumerators than the search looks at");
  return count;
}

}  // namespace vortiq
