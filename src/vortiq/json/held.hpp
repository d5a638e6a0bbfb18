// Held content: a JSON value captured before the reader knows what it is (the "c" of a tagged enum met
// before its "t", the members of a widget). Object members keep their reading order and repeated keys;
// the three number kinds stay apart.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vortiq::json {

struct Held {
  using Array = std::vector<Held>;
  using Member = std::pair<std::string, Held>;
  using Object = std::vector<Member>;
  using Storage =
      std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object>;

  Storage v = nullptr;

  Held() = default;
  template <class T, class = std::enable_if_t<std::is_constructible_v<Storage, T&&> &&
                                              !std::is_same_v<std::decay_t<T>, Held>>>
  Held(T&& x) : v(std::forward<T>(x)) {}
};

// A held value as a JSON value: members sorted, the last of repeated keys wins.
nlohmann::json to_value(Held&& held);
// A JSON value as held content (members in key order, each key once).
Held to_held(nlohmann::json&& value);

}  // namespace vortiq::json
