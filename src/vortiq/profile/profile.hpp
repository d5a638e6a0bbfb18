// Profile folders, the profile list and the current profile.
#pragma once

namespace vortiq::profile {

// Loads the profile registry, registers the savers "current-profile" and "profiles" and the
// profile listeners. Profiles are not built yet: nothing to load.
void profiles_init();

}  // namespace vortiq::profile
