// Version checks, self-update and the stop-all-actions hotkey.
#pragma once

namespace vortiq::settings {

// Registers the settings listeners. Not built yet: nothing to register.
void settings_init();

}  // namespace vortiq::settings
