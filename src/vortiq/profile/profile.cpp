#include "vortiq/profile/profile.hpp"

namespace vortiq::profile {

void profiles_init() {}

}  // namespace vortiq::profile
