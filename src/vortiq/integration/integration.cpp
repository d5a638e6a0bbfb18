#include "vortiq/integration/integration.hpp"

namespace vortiq::integration {

void register_integrations_listeners() {}

}  // namespace vortiq::integration
