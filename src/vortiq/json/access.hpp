// Looking into parsed values that come from outside, where any shape may arrive.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vortiq::json {

// The member `key` of `object`; none when `object` is not an object or has no such member.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An integer from 0 to 2^64 - 1. Parsed text holds such numbers as unsigned; values built in the program
// may hold them as signed. A float (even 2.0) is not one.
inline std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace vortiq::json
