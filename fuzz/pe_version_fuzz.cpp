// libFuzzer target: the version resource reader on arbitrary bytes (an executable a script names, as the
// script host reads it); any read out of bounds, overflow or hang is a find.
#include "vortiq/platform/peversion/peversion.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::platform::peversion;
  const std::span<const std::uint8_t> bytes(data, size);
  (void)read_version_strings(bytes);
  // The resource parser alone, on the input taken as a resource.
  (void)version_strings_of(bytes);
  (void)query_version_value(bytes, "\\StringFileInfo\\040904b0\\FileVersion");
  return 0;
}
