/*
 * Spells kernel random bytes as hex text, and compares two texts by gathering their differences
 * before judging; the two functions share no state.
 */
#include "vortiq/platform/bridge/secret.hpp"

#include "vortiq/base/diag/diag.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vortiq::platform::bridge {

std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t filled = 0;
  while (filled < raw.size()) {
    // May deliver fewer bytes than asked, so each round requests just the rest, after those
    // already filled.
    const ssize_t got = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      diag::fatal("the OS random source failed");
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes * 2);
  for (unsigned char byte : raw) {
    // High half first: 0x3f becomes "3f"; unsigned bytes keep the index within 0 to 15.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // The OR keeps every differing bit, so no early exit is needed.
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace vortiq::platform::bridge
