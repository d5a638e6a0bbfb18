// Percent-encoding of URL parts, and its decoding.
#pragma once

#include "vortiq/base/hex.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace vortiq {

// The bytes a URL part carries as they are: ASCII letters, digits and "-._~".
constexpr bool is_url_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Appends `c` as "%XX" (upper-case hexadecimal).
inline void append_percent_escape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// Every byte but the unreserved ones as "%XX": safe as a path segment, a query name or a query value.
inline std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_url_unreserved(c))
      out += ch;
    else
      append_percent_escape(out, c);
  }
  return out;
}

// What a "%" not followed by two hexadecimal digits does to a decoding.
enum class BadEscape {
  refuse,  // the text is refused
  keep,    // the "%" stands as it is
};

// Decodes "%XX" escapes (either case); with `plus_is_space`, "+" reads as a space (query strings).
// nullopt only for a bad escape under BadEscape::refuse.
inline std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space, BadEscape bad) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int high = i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hex_digit_value(text[i + 2]) : -1;
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
      if (bad == BadEscape::refuse) return std::nullopt;
      out += c;
    } else if (plus_is_space && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace vortiq
