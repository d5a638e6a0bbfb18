// Chooses the desktop platform the program runs on.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <memory>

namespace vortiq::platform {

// The window platform when a display is available, else browser mode; nullptr when neither can start
// (a line on standard error says why).
std::unique_ptr<framework::Platform> make_default_platform();

}  // namespace vortiq::platform
