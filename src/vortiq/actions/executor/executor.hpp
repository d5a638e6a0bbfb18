// The action executor.
#pragma once

namespace vortiq::actions::executor {

// Sets up the executor's shared state and registers its listeners. The executor is not built
// yet: nothing to register.
void executor_init();

}  // namespace vortiq::actions::executor
