// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. Shared by the JSON reader
// and the Socket.IO server, which must refuse the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vortiq::utf8 {

// The length of the well-formed sequence starting at text[at] (a byte of 0x80 or above), or 0 when
// none starts there.
inline std::size_t sequence_length(std::string_view text, std::size_t at) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned lead = p[at];
  std::size_t length;
  unsigned lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || p[at + 1] < lo || p[at + 1] > hi) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (p[at + k] < 0x80 || p[at + k] > 0xBF) return 0;
  }
  return length;
}

// Whether all of `text` is well-formed; runs of ASCII are passed eight bytes at a time.
inline bool valid(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t chunk;
      std::memcpy(&chunk, text.data() + i, 8);
      if ((chunk & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace vortiq::utf8
