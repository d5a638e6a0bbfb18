// Forced termination of one process (SIGKILL); the processes it started keep running.
#pragma once

#include <chrono>
#include <cstdint>

namespace vortiq::platform::process {

// Kills the process and waits, at most `limit`, until it has ended. Whether it could be killed is not
// reported: a process that is gone or not ours is simply left as it is.
void terminate_process(std::uint32_t pid, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vortiq::platform::process
