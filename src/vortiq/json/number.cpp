#include "vortiq/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vortiq::json {
namespace {

// Lays out shortest digits d (length n, first digit at decimal exponent e) the way the writers print them.
// `max_int` bounds the plain integral/fractional layouts, `min_frac` the 0.00ddd layout.
char* layout(char* o, bool negative, const char* d, int n, int e, int max_int, int min_frac) {
  if (negative) *o++ = '-';
  const int kk = e + 1;  // digits before the decimal point
  const int k = kk - n;  // exponent of the last digit
  if (0 <= k && kk <= max_int) {
    std::memcpy(o, d, static_cast<std::size_t>(n));
    o += n;
    std::memset(o, '0', static_cast<std::size_t>(k));
    o += k;
    *o++ = '.';
    *o++ = '0';
  } else if (0 < kk && kk <= max_int) {
    std::memcpy(o, d, static_cast<std::size_t>(kk));
    o += kk;
    *o++ = '.';
    std::memcpy(o, d + kk, static_cast<std::size_t>(n - kk));
    o += n - kk;
  } else if (min_frac < kk && kk <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-kk));
    o += -kk;
    std::memcpy(o, d, static_cast<std::size_t>(n));
    o += n;
  } else {
    *o++ = d[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, d + 1, static_cast<std::size_t>(n - 1));
      o += n - 1;
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 8, kk - 1).ptr;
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

// A double that is m / 10^k for a small k and an integer m below 2^50 (200.0, 12.5, 0.25, 1562.75) without
// the general search. At that size the interval of decimals that read back as `a` is narrower than a
// quarter of 10^-k, so it holds at most one multiple of 10^-k, and the rounded product is that multiple
// whenever there is one; m / 10^k is correctly rounded (both exact), so comparing it with `a` tells whether
// the decimal reads back. The fewest decimals that read back are the fewest significant digits, which is
// what the general search finds, and with a single candidate its choice of the nearest is the same.
// Returns null when no such k is found.
char* put_few_decimals(char* out, bool negative, double a) {
  for (int k = 0; k < static_cast<int>(std::size(powers_of_ten)); ++k) {
    const double scaled = a * powers_of_ten[k];
    if (!(scaled < 0x1p50)) return nullptr;
    const auto m = static_cast<std::uint64_t>(scaled + 0.5);
    if (static_cast<double>(m) / powers_of_ten[k] != a) continue;
    char digits[24];
    int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
    const int e = n - 1 - k;
    while (n > 1 && digits[n - 1] == '0') --n;  // only an integral value (k == 0) has trailing zeros
    return layout(out, negative, digits, n, e, 16, -5);
  }
  return nullptr;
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

char* put_f64(char* out, double v) {
  if (v == 0) return put_zero(out, std::signbit(v));
  if (char* end = put_few_decimals(out, v < 0, std::fabs(v))) return end;
  return put_shortest_general(out, v, 16, -5);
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
