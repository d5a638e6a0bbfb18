#include "vortiq/settings/settings.hpp"

namespace vortiq::settings {

void settings_init() {}

}  // namespace vortiq::settings
