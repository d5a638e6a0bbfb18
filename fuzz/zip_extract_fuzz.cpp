// libFuzzer target: an integration's zip archive unpacked below its folder. Nothing may be written outside
// the destination, and nothing but plain files and folders inside it.
#include "fuzz_check.hpp"
#include "profile/support.hpp"
#include "vortiq/platform/zip/extract.hpp"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  namespace zip = vortiq::platform::zip;
  using vortiq::fuzz::require;
  static const vortiq::testing::TempFolder folder;
  const fs::path archive = folder.path() / "archive.zip";
  const fs::path destination = folder.path() / "out";
  fs::remove_all(destination);
  fs::create_directory(destination);
  std::ofstream(archive, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  zip::ExtractOptions options;
  options.limits.max_total_bytes = 4 << 20;
  options.limits.max_entries = 1000;
  options.limits.ratio_after_bytes = 1 << 20;
  auto report = zip::extract_zip(archive, destination, options);
  if (report) {
    require(report->skipped.size() == report->skipped_kinds.size(), "every skipped entry has its kind");
    for (const auto& name : report->extracted) {
      // A folder entry of "." steps alone stands for the destination itself.
      const bool root = name.find_first_not_of("./") == std::string::npos;
      require(root || zip::is_safe_entry_name(name), "only safe names are extracted");
    }
  }
  std::size_t beside = 0;
  for (const auto& entry : fs::directory_iterator(folder.path()))
    beside += entry.path() != archive && entry.path() != destination;
  require(beside == 0, "nothing is written beside the destination");
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    const auto status = entry.symlink_status();
    require(fs::is_regular_file(status) || fs::is_directory(status), "only plain files and folders are made");
  }
  return 0;
}
