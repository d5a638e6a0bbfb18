// What SDL's disk audio driver wrote to its file: interleaved float samples, as many as the file holds.
#pragma once

#include <filesystem>
#include <vector>

namespace vortiq::test {

std::vector<float> read_disk_samples(const std::filesystem::path& path);

}  // namespace vortiq::test
