#include "vortiq/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "vortiq/json/digits.hpp"

namespace vortiq::json {
namespace {

// Lays out shortest digits d (n of them, the first at decimal exponent e) the way the writers print them:
// plain while there are at most `max_int` digits before the point, as 0.00ddd while the first digit is
// above 10^min_frac, else with an exponent.
char* layout(char* o, bool negative, const char* d, int n, int e, int max_int, int min_frac) {
  if (negative) *o++ = '-';
  const int kk = e + 1;  // digits before the decimal point
  const auto put = [&o](const char* p, int count) {
    std::memcpy(o, p, static_cast<std::size_t>(count));
    o += count;
  };
  const auto zeros = [&o](int count) {
    std::memset(o, '0', static_cast<std::size_t>(count));
    o += count;
  };
  if (n <= kk && kk <= max_int) {  // an integral value keeps ".0"
    put(d, n);
    zeros(kk - n);
    put(".0", 2);
  } else if (0 < kk && kk <= max_int) {
    put(d, kk);
    *o++ = '.';
    put(d + kk, n - kk);
  } else if (min_frac < kk && kk <= 0) {
    put("0.", 2);
    zeros(-kk);
    put(d, n);
  } else {
    *o++ = d[0];
    if (n > 1) {
      *o++ = '.';
      put(d + 1, n - 1);
    }
    *o++ = 'e';
    o = std::to_chars(o, o + 5, e).ptr;
  }
  return o;
}

// The shortest digits of `v` (finite) as std::to_chars finds them, laid out; zero keeps its sign.
template <class F>
char* put_shortest(char* out, F v, int max_int, int min_frac) {
  if (v == 0) {
    const std::string_view zero = std::signbit(v) ? "-0.0" : "0.0";
    std::memcpy(out, zero.data(), zero.size());
    return out + zero.size();
  }
  // d.ddde±xx: the digits, then the exponent of the first.
  char text[32];
  const char* const end =
      std::to_chars(text, text + sizeof text, std::fabs(v), std::chars_format::scientific).ptr;
  char digits[20];
  int n = 0;
  const char* p = text;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits[n++] = *p;
  int e = 0;
  std::from_chars(p[1] == '+' ? p + 2 : p + 1, end, e);
  return layout(out, std::signbit(v), digits, n, e, max_int, min_frac);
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
  return put_shortest(out, v, 16, -5);
}

void append_f64(std::string& out, double v) {
  char buf[max_f64_chars];
  out.append(buf, put_f64(buf, v));
}

void append_f32(std::string& out, float v) {
  char buf[max_f64_chars];
  out.append(buf, put_shortest(buf, v, 13, -6));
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
