// Saves one profile and the profile list in a loop, one generation after another, printing "saved <n>"
// once both files of generation n are written; or, with "check", tells whether the files a killed loop
// left are whole and of an allowed generation.
//   vortiq_profile_save_loop save <profiles folder> <first generation>
//   vortiq_profile_save_loop check <profiles folder> <last acknowledged generation or -> <first generation>
#include "save_loop.hpp"

#include "vortiq/assets/store.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using namespace vortiq;

int save(const std::filesystem::path& folder, std::uint64_t first) {
  assets::ScopedAssetStore assets;
  auto p = testing::loop_profile(300);
  profile::ProfileStore store;
  store.profiles_folder = folder;
  store.current->profile = profile::profile_clone(p);
  for (std::uint64_t g = first;; ++g) {
    testing::set_generation(p, store, g);
    if (!profile::profile_save(folder, p)) return 1;
    if (profile::profiles_config_save(store)) return 1;
    const std::string line = "saved " + std::to_string(g) + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) return 1;
  }
}

// Allowed: the last acknowledged generation or the one after it; with none acknowledged, the generation
// left by the run before (unknown here, so any whole file) or the first of this run.
int check(const std::filesystem::path& folder, const std::string& acked, std::uint64_t first) {
  assets::ScopedAssetStore assets;
  auto files = testing::check_loop_files(folder);
  if (!files.problem.empty()) {
    std::printf("damaged: %s\n", files.problem.c_str());
    return 1;
  }
  if (acked != "-" && files.profile_generation) {
    const auto last = std::stoull(acked);
    const auto g = *files.profile_generation;
    if (g != last && g != last + 1) {
      std::printf("damaged: generation %llu after %llu was acknowledged\n", static_cast<unsigned long long>(g),
                  static_cast<unsigned long long>(last));
      return 1;
    }
  }
  (void)first;
  std::printf("ok %s\n", files.profile_generation ? std::to_string(*files.profile_generation).c_str() : "-");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "save") return save(argv[2], std::stoull(argv[3]));
  if (argc == 5 && std::string(argv[1]) == "check") return check(argv[2], argv[3], std::stoull(argv[4]));
  std::fprintf(stderr, "usage: %s save <folder> <first> | check <folder> <acked|-> <first>\n", argv[0]);
  return 2;
}
