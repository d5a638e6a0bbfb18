/*
 * Reads optional members of loosely typed JSON for the widget reactions: a member that is missing
 * or of the wrong kind comes back as no value, leaving the default to the caller, while durations
 * bring their own. The arithmetic stops at the 64-bit maximum instead of wrapping.
 */
#include "vortiq/widgets/widgettypes/widgettypes.hpp"

#include "vortiq/json/access.hpp"

#include <cmath>
#include <limits>

namespace vortiq::widgets::widgettypes {

using json::member;

std::optional<std::string_view> read_text(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  // The view points into the JSON string, so it must not outlive or survive a change of `object`.
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<std::uint64_t> read_unsigned(const Json& object, std::string_view key) {
  return json::unsigned_of(member(object, key));
}

std::optional<double> read_number(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // Tested by subtraction, because a + b would already have wrapped.
  return a > max - b ? max : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The zero test also guards the division.
  if (a != 0 && b > max / a) return max;
  return a * b;
}

std::uint64_t read_duration_ms(const Json& event) {
  constexpr std::uint64_t fallback = 1000;
  if (auto seconds = read_unsigned(event, "duration")) return saturating_mul(*seconds, 1000);
  // The step dialogs store what is typed, fractions included: 0.5 s shows for 500 ms.
  const Json* v = member(event, "duration");
  if (!v || !v->is_number_float()) return fallback;
  // Rounded to the nearest millisecond: 0.0126 s gives 13.
  const double ms = std::round(v->get<double>() * 1000.0);
  if (!(ms >= 0)) return fallback;                   // negative (NaN never reads from JSON)
  constexpr double beyond = 18446744073709551616.0;  // 2^64
  return ms >= beyond ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
}

}  // namespace vortiq::widgets::widgettypes
