/*
 * Encodes text byte by byte for forms and joins encoded names and values into one string.
 */
#include "vortiq/platform/http/form.hpp"

#include "vortiq/base/percent.hpp"

namespace vortiq::platform::http {

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and not fit the escape.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                       byte == '_';
    if (plain) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, byte);
    }
  }
  return out;
}

std::string form_encode_fields(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Even an empty name and value add "=", so `out` is empty before the first field alone.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace vortiq::platform::http
