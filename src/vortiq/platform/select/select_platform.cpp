#include "vortiq/platform/select/select_platform.hpp"

#include <cstdio>

namespace vortiq::platform {

std::unique_ptr<framework::Platform> make_default_platform() {
  std::fprintf(stderr, "no desktop platform is built into this program\n");
  return nullptr;
}

}  // namespace vortiq::platform
