// Loads and saves one large profile the way the program does, and reports, for each, the time (best and
// median of the runs) and the peak resident memory the step adds:
//   5,000 actions (each a container of a keyboard step, a delay, a webhook and a widget step), 2,000
//   triggers and 200 widgets of every type, as a user with a big set-up would have them.
// The profile is made once and written by the program's own save, so what is loaded is the file as the
// program stores it (pretty, keys sorted, every default written out); each run then loads that folder as
// the start does and saves the loaded profile as the debounced save does (write, fsync, rename).
// Usage: vortiq_bench_profile [runs]
#include "vortiq/assets/store.hpp"
#include "vortiq/base/allocator.hpp"
#include "vortiq/profile/profile.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace vortiq;
using Clock = std::chrono::steady_clock;

constexpr const char* kTypes[] = {"best_gift", "game_overlay", "goal",  "image", "table",
                                  "table2",    "text",         "timer", "video", "x1"};

// Resident-memory peak of the process in KiB (VmHWM), and a reset of it so each step is measured alone.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

std::string uuid(char kind, std::size_t i) {
  char text[37];
  std::snprintf(text, sizeof text, "%c%07zx-0000-4000-8000-%012zx", kind, i, i);
  return text;
}

// The profile as a user would have made it: compact text with only the members that must be given; the
// program's save writes it out in full.
std::string big_profile_text() {
  std::string t =
      R"({"name":"Big","description":"bench","id":")" + uuid('e', 1) + R"(","version":"2.1.0","actions":[)";
  for (std::size_t i = 0; i < 5000; ++i) {
    if (i) t += ',';
    t +=
        R"({"id":")" + uuid('a', i) + R"(","name":"action )" + std::to_string(i) +
        R"(","icon":null,"instruction":{"e":{"repeat_count":1,"combo":{"t":"MaxCombo","c":3}},"i":{"t":"Container","c":{"execution_method":{"t":"Sequence"},"instructions":[)"
        R"({"e":{"repeat_count":2},"i":{"t":"Keyboard","c":{"keys":["KeyA","ShiftLeft"],"duration":0.1}}},)"
        R"({"e":{"repeat_count":1},"i":{"t":"Delay","c":0.5}},)"
        R"({"e":{"repeat_count":1},"i":{"t":"Webhook","c":{"url":"http://127.0.0.1:9/hook?action=)" +
        std::to_string(i) +
        R"("}}},)"
        R"({"e":{"repeat_count":1},"i":{"t":"Widget","c":{"event":{"t":"Add","c":1},"target":")" +
        uuid('c', i % 200) + R"("}}}]}}}})";
  }
  t += R"(],"events":[)";
  for (std::size_t i = 0; i < 2000; ++i) {
    if (i) t += ',';
    t += R"({"id":")" + uuid('b', i) + R"(","active":true,"target":[")" + uuid('a', i % 5000) +
         R"("],"filter":{"type":"tiktok","sub_type":"gift","gift":)" + std::to_string(5000 + i) +
         R"(,"amount":{"min":1,"max":100},"cooldown":5}})";
  }
  t += R"(],"widgets":[)";
  for (std::size_t i = 0; i < 200; ++i) {
    if (i) t += ',';
    t += R"({"type":")" + std::string(kTypes[i % 10]) + R"(","name":"widget )" + std::to_string(i) +
         R"(","id":")" + uuid('c', i) + R"(","screen":)" + std::to_string(i % 7) + "}";
  }
  t += "]}";
  return t;
}

struct Times {
  std::vector<double> ms;
  long peak_added_kib = 0;
  double best() const { return *std::min_element(ms.begin(), ms.end()); }
  double median() {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
  }
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(fs::file_size(path)), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  vortiq::tune_allocator();  // as the program runs
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  char pattern[] = "/tmp/vortiq-bench-profile-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path data = pattern;
  const fs::path profiles = data / "profiles";
  assets::ScopedAssetStore store;

  // Made once: the source text read as a stored file, then written by the program's save.
  fs::path folder;
  {
    const fs::path source = profiles / "source";
    fs::create_directories(source);
    std::ofstream(source / "config.json") << big_profile_text();
    auto made = profile::profile_load_folder(source);
    if (!made || !profile::profile_save(profiles, *made)) {
      std::fprintf(stderr, "the profile could not be made\n");
      return 1;
    }
    folder = profile::profile_folder_path(profiles, *made);
    fs::remove_all(source);
  }
  const fs::path file = folder / "config.json";
  const std::uintmax_t file_size = fs::file_size(file);
  const std::string stored = read_file(file);

  Times load, save;
  bool same_bytes = true;
  for (int run = 0; run < runs; ++run) {
    const long before_load = resident_kib();
    reset_peak();
    auto start = Clock::now();
    auto loaded = profile::profile_load_folder_checked(folder);
    load.ms.push_back(since(start));
    load.peak_added_kib = std::max(load.peak_added_kib, peak_kib() - before_load);
    if (!loaded.profile || loaded.unknown_references) {
      std::fprintf(stderr, "the saved profile did not load\n");
      return 1;
    }
    const long before_save = resident_kib();
    reset_peak();
    start = Clock::now();
    if (!profile::profile_save(profiles, *loaded.profile)) return 1;
    save.ms.push_back(since(start));
    save.peak_added_kib = std::max(save.peak_added_kib, peak_kib() - before_save);
    same_bytes = same_bytes && read_file(file) == stored;
  }
  std::printf(
      "profile of 5000 actions, 2000 triggers, 200 widgets; file as the program saves it %.2f MiB "
      "(%ju bytes); %d runs\n",
      static_cast<double>(file_size) / (1024.0 * 1024.0), file_size, runs);
  std::printf("load: best %.1f ms, median %.1f ms, peak memory added %.1f MiB\n", load.best(), load.median(),
              static_cast<double>(load.peak_added_kib) / 1024.0);
  std::printf("save: best %.1f ms, median %.1f ms, peak memory added %.1f MiB\n", save.best(), save.median(),
              static_cast<double>(save.peak_added_kib) / 1024.0);
  std::printf("resident after the runs: %.1f MiB\n", static_cast<double>(resident_kib()) / 1024.0);
  fs::remove_all(data);
  if (!same_bytes) {
    std::fprintf(stderr, "saving the loaded profile changed the stored bytes\n");
    return 1;
  }
  return 0;
}
