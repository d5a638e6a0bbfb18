#include "vortiq/actions/executor/executor.hpp"

namespace vortiq::actions::executor {

void executor_init() {}

}  // namespace vortiq::actions::executor
