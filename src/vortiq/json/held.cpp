/*
 * Converts between held content and JSON values, in both directions by recursion over arrays and
 * objects. Each direction consumes its argument, moving strings and elements out where it can, so
 * the source must not be used for its content afterwards. A round trip can lose member order and
 * repeated keys.
 */
#include "vortiq/json/held.hpp"

namespace vortiq::json {

nlohmann::json to_value(Held&& held) {
  struct Visit {
    nlohmann::json operator()(std::nullptr_t) const { return nullptr; }
    nlohmann::json operator()(bool b) const { return b; }
    nlohmann::json operator()(std::uint64_t u) const { return u; }
    nlohmann::json operator()(std::int64_t i) const { return i; }
    nlohmann::json operator()(double f) const { return f; }
    // Takes a non-const reference because held.v is visited as an lvalue; a const one would turn
    // the move into a copy.
    nlohmann::json operator()(std::string& s) const { return std::move(s); }
    nlohmann::json operator()(Held::Array& a) const {
      nlohmann::json out = nlohmann::json::array();
      auto& arr = *out.get_ptr<nlohmann::json::array_t*>();
      arr.reserve(a.size());
      for (auto& e : a) arr.push_back(to_value(std::move(e)));
      return out;
    }
    nlohmann::json operator()(Held::Object& o) const {
      nlohmann::json out = nlohmann::json::object();
      auto& obj = *out.get_ptr<nlohmann::json::object_t*>();
      // Overwrites on a repeated key: members a=1, a=2 leave a=2.
      for (auto& [k, e] : o) obj.insert_or_assign(std::move(k), to_value(std::move(e)));
      return out;
    }
  };
  return std::visit(Visit{}, held.v);
}

Held to_held(nlohmann::json&& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean:
      return value.get<bool>();
    case T::number_unsigned:
      return value.get<std::uint64_t>();
    // A non-negative signed number becomes unsigned, so 5 has one held form however it was stored;
    // -5 stays signed.
    case T::number_integer: {
      auto i = value.get<std::int64_t>();
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return i;
    }
    case T::number_float:
      return value.get<double>();
    case T::string:
      return std::move(*value.get_ptr<std::string*>());
    case T::array: {
      Held::Array a;
      auto& arr = *value.get_ptr<nlohmann::json::array_t*>();
      a.reserve(arr.size());
      for (auto& e : arr) a.push_back(to_held(std::move(e)));
      return a;
    }
    case T::object: {
      Held::Object o;
      auto& obj = *value.get_ptr<nlohmann::json::object_t*>();
      o.reserve(obj.size());
      // Map keys are const, so the key is copied while its value is moved.
      for (auto& [k, e] : obj) o.emplace_back(k, to_held(std::move(e)));
      return o;
    }
    // Null, and also the library's binary and discarded kinds.
    default:
      return nullptr;
  }
}

}  // namespace vortiq::json
