#include "vortiq/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vortiq::json {
namespace {

// Lays out shortest digits d (length n, first digit at decimal exponent e) the way the writers print them.
// `max_int` bounds the plain integral/fractional layouts, `min_frac` the 0.00ddd layout.
void layout(std::string& out, bool negative, const char* d, int n, int e, int max_int, int min_frac) {
  if (negative) out.push_back('-');
  const int kk = e + 1;  // digits before the decimal point
  const int k = kk - n;  // exponent of the last digit
  if (0 <= k && kk <= max_int) {
    out.append(d, n);
    out.append(static_cast<std::size_t>(k), '0');
    out.append(".0");
  } else if (0 < kk && kk <= max_int) {
    out.append(d, kk);
    out.push_back('.');
    out.append(d + kk, n - kk);
  } else if (min_frac < kk && kk <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(d, n);
  } else {
    out.push_back(d[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(d + 1, n - 1);
    }
    out.push_back('e');
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, r.ptr);
  }
}

template <class F>
void append_shortest(std::string& out, F v, int max_int, int min_frac) {
  if (v == 0) {
    out.append(std::signbit(v) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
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
    if (*p == '+') ++p;
    std::from_chars(p, r.ptr, e);
  }
  layout(out, negative, digits, n, e, max_int, min_frac);
}

}  // namespace

void append_f64(std::string& out, double v) { append_shortest(out, v, 16, -5); }
void append_f32(std::string& out, float v) { append_shortest(out, v, 13, -6); }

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
