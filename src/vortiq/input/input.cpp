#include "vortiq/input/input.hpp"

namespace vortiq::input {

void input_hook_start() {}

}  // namespace vortiq::input
