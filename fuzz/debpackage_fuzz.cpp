// libFuzzer target: a downloaded package file as the self-update checks it before anything installs it.
#include "fuzz_check.hpp"
#include "profile/support.hpp"
#include "vortiq/platform/debpackage/debpackage.hpp"

#include <fstream>

// Writes the input over one file kept for the whole process, lets check_update_package judge it
// against a made-up running program, and stops the run if something passes with another package or
// architecture, or without a higher version. A refusal is a normal end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::platform::debpackage;
  using vortiq::fuzz::require;
  static const vortiq::testing::TempFolder folder;
  const auto file = folder.path() / "download.deb";
  // The stream is a temporary: it closes here, so the bytes are in the file before the check reads
  // it.
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const Identity running{"vortiq", "1.1.8", this_program().architecture};
  auto checked = check_update_package(file, running);
  if (checked) {
    require(checked->package == running.package && checked->architecture == running.architecture,
            "only a package of this program for this machine passes");
    require(is_valid_version(checked->version) && compare_versions(checked->version, running.version) > 0,
            "only a newer version passes");
  }
  return 0;
}
