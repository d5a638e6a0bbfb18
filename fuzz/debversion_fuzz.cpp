// libFuzzer target: Debian's version ordering, on three versions split at NUL bytes (and so holding none,
// unless the input ends in the middle of one). The ordering is a total order: reflexive, antisymmetric
// and transitive, on any bytes, and every comparison ends.
#include "fuzz_check.hpp"
#include "vortiq/platform/debpackage/debpackage.hpp"

namespace {

int sign(std::string_view a, std::string_view b) {
  const int c = vortiq::platform::debpackage::compare_versions(a, b);
  return (c > 0) - (c < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vortiq::fuzz::require;
  vortiq::fuzz::Input input(data, size);
  // The first byte says whether the NUL splits the versions or is part of them (split at 0x01 then).
  const char separator = input.byte() & 1 ? '\0' : '\1';
  const std::string_view a = input.until(separator);
  const std::string_view b = input.until(separator);
  const std::string_view c = input.rest();
  (void)vortiq::platform::debpackage::is_valid_version(a);
  require(sign(a, a) == 0, "a version equals itself");
  const int ab = sign(a, b);
  const int bc = sign(b, c);
  const int ac = sign(a, c);
  require(sign(b, a) == -ab, "the order is antisymmetric");
  if (ab <= 0 && bc <= 0)
    require(ac <= 0 && (ab < 0 || bc < 0 ? ac < 0 : ac == 0), "the order is transitive");
  if (ab >= 0 && bc >= 0)
    require(ac >= 0 && (ab > 0 || bc > 0 ? ac > 0 : ac == 0), "the order is transitive");
  return 0;
}
