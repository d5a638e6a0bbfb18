// The shortest decimal that reads back as a double, and of those the nearest to it (ties to an even last
// digit): the digits std::to_chars finds, without its formatting, by the Schubfach method.
#pragma once

#include <cstdint>

namespace vortiq::json {

// v = digits * 10^exponent, digits without trailing zeros.
struct Decimal {
  std::uint64_t digits;
  int exponent;
};

// `v` finite and not zero; its sign is ignored.
Decimal shortest_decimal(double v);

}  // namespace vortiq::json
