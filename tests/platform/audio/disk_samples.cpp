#include "disk_samples.hpp"

#include <fstream>

namespace vortiq::test {

std::vector<float> read_disk_samples(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<float> samples;
  if (!in) return samples;
  samples.resize(static_cast<std::size_t>(in.tellg()) / sizeof(float));
  // A file that holds nothing yet leaves the vector without storage: nothing to read into then.
  if (samples.empty()) return samples;
  in.seekg(0);
  in.read(reinterpret_cast<char*>(samples.data()),
          static_cast<std::streamsize>(samples.size() * sizeof(float)));
  samples.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
  return samples;
}

}  // namespace vortiq::test
