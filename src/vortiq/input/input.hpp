// The global keyboard and mouse hook with hotkey sequences.
#pragma once

namespace vortiq::input {

// Starts the thread of the global input hook. The hook is not built yet: no thread starts.
void input_hook_start();

}  // namespace vortiq::input
