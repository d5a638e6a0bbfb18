#include "vortiq/auth/auth.hpp"

namespace vortiq::auth {

void auth_init() {}

}  // namespace vortiq::auth
