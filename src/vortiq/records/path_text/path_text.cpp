/*
 * Checks a path's native bytes as UTF-8 by decoding each sequence in turn, then gives the text
 * back unchanged or fails with the fixed error; no byte is replaced or repaired.
 */
#include "vortiq/records/path_text/path_text.hpp"

#include <cstdint>

namespace vortiq::records::path_text {

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte gives the length and the first bits: 0xC3 0xA9 starts at 0x03 and ends as
    // (0x03 << 6) | 0x29 = 0xE9. A continuation byte in lead position fails.
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Checked before the loop, so a sequence cut off by the end is never read past it.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<std::uint8_t>(bytes[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

json::Result<std::string> path_to_text(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return json::fail(json::Error(std::string(invalid_utf8)));
  return text;
}

}  // namespace vortiq::records::path_text
