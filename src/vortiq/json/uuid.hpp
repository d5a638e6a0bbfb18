// 128-bit identifiers: read in the four usual notations, written hyphenated in lower case.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "vortiq/base/expected.hpp"

namespace vortiq::json {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;  // the nil UUID
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // 32 hex digits, 8-4-4-4-12 with hyphens, that form in braces, or after "urn:uuid:"; either case.
  // The error is the reason, to follow "UUID parsing failed: ".
  static vortiq::expected<Uuid, std::string> parse(std::string_view text);
  // A random (version 4) UUID from the operating system's random source.
  static Uuid new_v4();

  std::string to_string() const;
  void append_to(std::string& out) const;
  const Bytes& bytes() const { return bytes_; }

  friend auto operator<=>(const Uuid&, const Uuid&) = default;
  // Two word compares: ids are compared on every lookup of a trigger or an action, and the array's own
  // comparison is a call to memcmp.
  friend bool operator==(const Uuid& a, const Uuid& b) noexcept {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.bytes_.data(), 8);
    std::memcpy(&a1, a.bytes_.data() + 8, 8);
    std::memcpy(&b0, b.bytes_.data(), 8);
    std::memcpy(&b1, b.bytes_.data() + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }

 private:
  Bytes bytes_{};
};

}  // namespace vortiq::json

template <>
struct std::hash<vortiq::json::Uuid> {
  std::size_t operator()(const vortiq::json::Uuid& u) const noexcept {
    std::uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes()[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes()[i];
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
  }
};
