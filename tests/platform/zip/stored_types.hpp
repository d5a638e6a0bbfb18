// A zip fixture's entries given the stored Unix types other systems' archivers write (pipes, devices,
// sockets), which libarchive's own writer leaves out.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace vortiq::platform::zip::testing {

// Gives the named entries of a zip another stored Unix type in its central directory, as archivers of
// other systems write pipes and devices (libarchive's own writer leaves such entries out).
inline void set_stored_types(const std::filesystem::path& file,
                             const std::map<std::string, unsigned>& types) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::size_t changed = 0;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4)) {
    const auto it = types.find(bytes.substr(at + 46, u16(at + 28)));
    if (it == types.end()) continue;
    const unsigned mode = it->second | 0644;
    bytes[at + 5] = 3;  // made on Unix
    bytes[at + 40] = static_cast<char>(mode & 0xFF);
    bytes[at + 41] = static_cast<char>(mode >> 8);
    ++changed;
  }
  ASSERT_EQ(changed, types.size());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace vortiq::platform::zip::testing
