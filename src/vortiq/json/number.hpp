// Numbers as the writers and the error texts print them: integers in plain digits, and floats in the
// shortest decimal form that reads back, laid out as 2.0, 0.1, 1e20, 1.5e-7, -0.0 (an integral value keeps
// ".0"; large and small values take an exponent).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vortiq::json {

// Room an integer's digits need: twenty digits, or a sign and nineteen.
inline constexpr std::size_t max_int_chars = 20;

// Appends the decimal digits of `v`, as std::to_chars writes them.
void append_int(std::string& out, std::uint64_t v);
void append_int(std::string& out, std::int64_t v);

// Room `put_f64` needs: a sign, seventeen digits and the widest layout around them ("0.0000" or "e-324").
inline constexpr std::size_t max_f64_chars = 32;

// Writes the shortest text that reads back as the same double at `out`, which has room for max_f64_chars;
// returns the end of what it wrote. The value must be finite.
char* put_f64(char* out, double v);
// Appends the shortest text that reads back as the same double. The value must be finite.
void append_f64(std::string& out, double v);
// Appends the shortest text that reads back as the same float (0.1f prints 0.1). The value must be finite.
void append_f32(std::string& out, float v);

std::string format_f64(double v);
std::string format_f32(float v);

}  // namespace vortiq::json
