// The registry of installed integrations and the package store.
#pragma once

namespace vortiq::integration {

// Registers the registry and package-store listeners. The registry is not built yet: nothing
// to register.
void register_integrations_listeners();

}  // namespace vortiq::integration
