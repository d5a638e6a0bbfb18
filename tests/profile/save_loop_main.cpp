// Saves one profile and the profile list in a loop, one generation after another, printing "saved <n>"
// once both files of generation n are written; or, with "check", tells whether the files a killed loop
// left are whole and of an allowed generation.
//   vortiq_profile_save_loop save <profiles folder> <first generation>
//   vortiq_profile_save_loop check <profiles folder> <last acknowledged generation>
#include "save_loop.hpp"

#include "vortiq/assets/store.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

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

// Both files must be whole, and each of the last acknowledged generation or of the one after it.
int check(const std::filesystem::path& folder, std::uint64_t last) {
  assets::ScopedAssetStore assets;
  auto files = testing::check_loop_files(folder);
  std::string problem = files.problem;
  if (problem.empty() && (!files.profile_generation || !files.list_size)) problem = "a file is missing";
  if (problem.empty() && *files.profile_generation != last && *files.profile_generation != last + 1)
    problem = "profile of generation " + std::to_string(*files.profile_generation) + " after " +
              std::to_string(last);
  if (problem.empty() && *files.list_size != testing::list_size_for(last) &&
      *files.list_size != testing::list_size_for(last + 1))
    problem = "a list of " + std::to_string(*files.list_size) + " after generation " + std::to_string(last);
  if (!problem.empty()) {
    std::printf("damaged: %s\n", problem.c_str());
    return 1;
  }
  std::printf("ok %llu\n", static_cast<unsigned long long>(*files.profile_generation));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "save") return save(argv[2], std::stoull(argv[3]));
  if (argc == 4 && std::string(argv[1]) == "check") return check(argv[2], std::stoull(argv[3]));
  std::fprintf(stderr, "usage: %s save <folder> <first> | check <folder> <last acknowledged>\n", argv[0]);
  return 2;
}
