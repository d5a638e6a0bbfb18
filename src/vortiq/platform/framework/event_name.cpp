#include "vortiq/platform/framework/framework.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vortiq::platform::framework {
namespace {

// Names are mostly ASCII and checked on every emit: the only ASCII letters and digits are these.
bool is_ascii_name_character(std::uint8_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
         c == ':' || c == '_';
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  if (name.size() != static_cast<std::size_t>(length)) return false;
  std::int32_t at = 0;
  while (at < length) {
    if (bytes[at] < 0x80) {
      if (!is_ascii_name_character(bytes[at++])) return false;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;  // ill-formed UTF-8, surrogates and overlong forms included
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_isUAlphabetic(c)) continue;
    if (U_GET_GC_MASK(c) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) continue;
    return false;
  }
  return true;
}

}  // namespace vortiq::platform::framework
