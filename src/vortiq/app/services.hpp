// The services every later module reaches the desktop layer through, set in their order by the set-up,
// and by the tests and benchmarks that run the program's trigger path as the program runs it.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <functional>
#include <memory>
#include <string_view>

namespace vortiq::app {

// Hears the name of each step once it is done.
using StepDone = std::function<void(std::string_view step)>;

// APP_HANDLE ("app_handle"), then MAIN_WINDOW ("main_window"): the application's window "main". Stops the
// program when the application has no window "main". Returns that window.
std::shared_ptr<platform::framework::Window> attach_handles(platform::framework::App& app,
                                                            const StepDone& done = {});

}  // namespace vortiq::app
