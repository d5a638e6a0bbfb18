// Integers' decimal digits written by whole words: shared by the number formatting and the dump, which
// inlines them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace vortiq::json::digits {

inline constexpr std::uint64_t e8 = 100'000'000;
// Eight ASCII zeros: a word of digits is this plus each digit's value.
inline constexpr std::uint64_t ascii_zeros = 0x3030'3030'3030'3030ULL;

// The eight decimal digits of v < 10^8, leading zeros kept, as they lie in memory (the first at the lowest
// address), built in a register without a table or a loop: the two halves of four digits side by side in
// 32-bit lanes, each split into two pairs in 16-bit lanes by a multiplication that divides by 100 (5243 /
// 2^19, exact below 43,699), then each pair into two digits in bytes by one that divides by 10 (103 / 2^10,
// exact below 179). No lane's product reaches the next.
inline std::uint64_t eight_digits(std::uint32_t v) {
  const std::uint64_t halves = v / 10000 | static_cast<std::uint64_t>(v % 10000) << 32;
  const std::uint64_t hundreds = (halves * 5243 >> 19) & 0x0000'007F'0000'007FULL;
  const std::uint64_t pairs = hundreds | (halves - hundreds * 100) << 16;
  const std::uint64_t tens = (pairs * 103 >> 10) & 0x000F'000F'000F'000FULL;
  const std::uint64_t word = (tens | (pairs - tens * 10) << 8) | ascii_zeros;
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// The last `n` (1 to 8) of the eight digits moved to the lowest addresses.
inline std::uint64_t last_digits(std::uint64_t word, int n) {
  const int drop = 8 * (8 - n);
  if constexpr (std::endian::native == std::endian::little) return word >> drop;
  return word << drop;
}

inline void store(char* p, std::uint64_t word) {
  std::memcpy(p, &word, 8);
}

// The number of decimal digits of v > 0: from its bit length (1233 / 4096 is just above log10 2), then one
// comparison.
inline int digit_count(std::uint64_t v) {
  static constexpr std::uint64_t powers[] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1'000ULL,
                                             10'000ULL,
                                             100'000ULL,
                                             1'000'000ULL,
                                             10'000'000ULL,
                                             100'000'000ULL,
                                             1'000'000'000ULL,
                                             10'000'000'000ULL,
                                             100'000'000'000ULL,
                                             1'000'000'000'000ULL,
                                             10'000'000'000'000ULL,
                                             100'000'000'000'000ULL,
                                             1'000'000'000'000'000ULL,
                                             10'000'000'000'000'000ULL,
                                             100'000'000'000'000'000ULL,
                                             1'000'000'000'000'000'000ULL,
                                             10'000'000'000'000'000'000ULL};
  const int t = ((64 - std::countl_zero(v)) * 1233) >> 12;
  return t + (v >= powers[t] ? 1 : 0);
}

// The decimal digits of `v` at `out`, as std::to_chars writes them; returns the end of what was written.
// `out` has room for twenty bytes: the bytes past the end may be overwritten.
inline char* write_u64(char* out, std::uint64_t v) {
  // The leading digits (up to eight) by one store of eight bytes, then whole groups of eight.
  const int n = digit_count(v | 1);  // v | 1 has as many digits as v, and one for zero
  if (v < e8) {
    store(out, last_digits(eight_digits(static_cast<std::uint32_t>(v)), n));
    return out + n;
  }
  if (v < e8 * e8) {
    store(out, last_digits(eight_digits(static_cast<std::uint32_t>(v / e8)), n - 8));
    store(out + n - 8, eight_digits(static_cast<std::uint32_t>(v % e8)));
    return out + n;
  }
  const std::uint64_t rest = v % (e8 * e8);
  store(out, last_digits(eight_digits(static_cast<std::uint32_t>(v / (e8 * e8))), n - 16));
  store(out + n - 16, eight_digits(static_cast<std::uint32_t>(rest / e8)));
  store(out + n - 8, eight_digits(static_cast<std::uint32_t>(rest % e8)));
  return out + n;
}

inline char* write_i64(char* out, std::int64_t v) {
  if (v >= 0) return write_u64(out, static_cast<std::uint64_t>(v));
  *out = '-';
  return write_u64(out + 1, 0 - static_cast<std::uint64_t>(v));
}

}  // namespace vortiq::json::digits
