#include "vortiq/json/number.hpp"

#include "vortiq/json/digits.hpp"
#include "vortiq/json/shortest.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vortiq::json {
namespace {

// Room of the buffers shortest digits are laid out from.
constexpr std::size_t digit_room = 32;

using digits::ascii_zeros;
using digits::digit_count;
using digits::e8;
using digits::eight_digits;
using digits::last_digits;
using digits::store;
using digits::trailing_zeros;
using digits::two_digits;

// A double's decimal exponent x (|x| below 1000) at `o`, its sign and digits by one store each; needs room
// for five bytes.
inline char* put_exponent(char* o, int x) {
  *o = '-';
  o += x < 0 ? 1 : 0;
  const auto a = static_cast<std::uint32_t>(x < 0 ? -x : x);
  const int n = 1 + (a >= 10 ? 1 : 0) + (a >= 100 ? 1 : 0);
  std::uint16_t pair;
  std::memcpy(&pair, two_digits + 2 * (a % 100), 2);
  const std::uint32_t hundreds = '0' + a / 100;
  std::uint32_t word;
  if constexpr (std::endian::native == std::endian::little) {
    word = (hundreds | static_cast<std::uint32_t>(pair) << 8) >> (8 * (3 - n));
  } else {
    word = (hundreds << 24 | static_cast<std::uint32_t>(pair) << 8) << (8 * (3 - n));
  }
  std::memcpy(o, &word, 4);
  return o + n;
}

// Lays out shortest digits d (length n, at most 17, first digit at decimal exponent e) the way the writers
// print them. `max_int` (at most 16) bounds the plain integral/fractional layouts, `min_frac` (at least -7)
// the 0.00ddd layout. Pieces are copied in fixed sizes, so `d` must be readable for digit_room bytes and
// the output have room for max_f64_chars; bytes past the end may be overwritten.
char* layout(char* o, bool negative, const char* d, int n, int e, int max_int, int min_frac) {
  if (negative) *o++ = '-';
  const int kk = e + 1;  // digits before the decimal point
  const int k = kk - n;  // exponent of the last digit
  if (0 <= k && kk <= max_int) {
    std::memcpy(o, d, 16);
    o += n;
    std::memset(o, '0', 16);
    o += k;
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk <= max_int) {
    std::memcpy(o, d, 16);
    o += kk;
    *o++ = '.';
    std::memcpy(o, d + kk, 16);
    o += n - kk;
  } else if (min_frac < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', 8);
    o += -kk;
    std::memcpy(o, d, 24);
    o += n;
  } else {
    *o++ = d[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, d + 1, 16);
      o += n - 1;
    }
    *o++ = 'e';
    o = put_exponent(o, kk - 1);
  }
  return o;
}

// The shortest digits of `v` (not zero) as std::to_chars finds them, then laid out.
template <class F>
char* put_shortest_general(char* out, F v, int max_int, int min_frac) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  char digits[32];
  int n = 0;
  while (p < r.ptr && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  int e = 0;
  if (p < r.ptr) {
    ++p;
    const bool negative_exponent = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    for (; p < r.ptr; ++p) e = e * 10 + (*p - '0');
    if (negative_exponent) e = -e;
  }
  return layout(out, negative, digits, n, e, max_int, min_frac);
}

constexpr double powers_of_ten[] = {1e0, 1e1, 1e2, 1e3, 1e4};

// The seventeen digits of v < 10^17 at d, leading zeros kept: v's own digits are its last digit_count(v).
inline void put17(char* d, std::uint64_t v) {
  const std::uint64_t high = v / e8;  // below 10^9
  d[0] = static_cast<char>('0' + high / e8);
  store(d + 1, eight_digits(static_cast<std::uint32_t>(high % e8)));
  store(d + 9, eight_digits(static_cast<std::uint32_t>(v % e8)));
}

// m / 10^k laid out (0 < m < 10^16), without the trailing zeros of m.
char* put_scaled(char* out, bool negative, std::uint64_t m, int k) {
  char digits[16 + digit_room];
  const std::uint64_t high = eight_digits(static_cast<std::uint32_t>(m / e8));
  const std::uint64_t low = eight_digits(static_cast<std::uint32_t>(m % e8));
  store(digits, high);
  store(digits + 8, low);
  const int n = digit_count(m);
  const int zeros = low == ascii_zeros ? 8 + trailing_zeros(high) : trailing_zeros(low);
  return layout(out, negative, digits + 16 - n, n - zeros, n - 1 - k, 16, -5);
}

// A double that is m / 10^k for a small k and an integer m below 2^50 (200.0, 12.5, 0.25, 1562.75) without
// the general search. At that size the interval of decimals that read back as `a` is narrower than a
// quarter of 10^-k, so it holds at most one multiple of 10^-k, and the rounded product is that multiple
// whenever there is one; m / 10^k is correctly rounded (both exact), so comparing it with `a` tells whether
// the decimal reads back. The fewest decimals that read back are the fewest significant digits, which is
// what the general search finds, and with a single candidate its choice of the nearest is the same.
// Returns null when no such k is found.
char* put_few_decimals_each(char* out, bool negative, double a) {
  for (int k = 0; k < static_cast<int>(std::size(powers_of_ten)); ++k) {
    const double scaled = a * powers_of_ten[k];
    if (!(scaled < 0x1p50)) return nullptr;
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / powers_of_ten[k] == a) return put_scaled(out, negative, m, k);
  }
  return nullptr;
}

// The same in one test where the largest k keeps the product below 2^50: a value of fewer decimals is a
// multiple of 10^-k there too (m then ends in zeros), and by the argument above it is found there; a value
// that fails there has none. Most doubles of many digits are turned away by this one product.
char* put_few_decimals(char* out, bool negative, double a) {
  constexpr int k = static_cast<int>(std::size(powers_of_ten)) - 1;
  const double scaled = a * powers_of_ten[k];
  if (!(scaled < 0x1p50)) return put_few_decimals_each(out, negative, a);
  const auto m = static_cast<std::uint64_t>(scaled + 0.5);
  if (static_cast<double>(m) / powers_of_ten[k] != a) return nullptr;
  return put_scaled(out, negative, m, k);
}

char* put_zero(char* out, bool negative) {
  if (negative) {
    std::memcpy(out, "-0.0", 4);
    return out + 4;
  }
  std::memcpy(out, "0.0", 3);
  return out + 3;
}

}  // namespace

void append_int(std::string& out, std::uint64_t v) {
  char buf[max_int_chars];
  out.append(buf, digits::write_u64(buf, v));
}

void append_int(std::string& out, std::int64_t v) {
  char buf[max_int_chars];
  out.append(buf, digits::write_i64(buf, v));
}

char* put_f64(char* out, double v) {
  if (v == 0) return put_zero(out, std::signbit(v));
  if (char* end = put_few_decimals(out, v < 0, std::fabs(v))) return end;
  const Decimal d = shortest_decimal(v);
  char digits[17 + digit_room];
  put17(digits, d.digits);
  const int n = digit_count(d.digits);
  return layout(out, v < 0, digits + 17 - n, n, d.exponent + n - 1, 16, -5);
}

void append_f64(std::string& out, double v) {
  char buf[max_f64_chars];
  out.append(buf, put_f64(buf, v));
}

void append_f32(std::string& out, float v) {
  char buf[max_f64_chars];
  out.append(buf, v == 0 ? put_zero(buf, std::signbit(v)) : put_shortest_general(buf, v, 13, -6));
}

std::string format_f64(double v) {
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  std::string s;
  append_f32(s, v);
  return s;
}

}  // namespace vortiq::json
