// The donation-service client.
#pragma once

#include "vortiq/rt/task.hpp"

#include <string>

namespace vortiq::live::livepix {

// Makes sure the donation-service connection state exists. Not built yet: nothing to create.
void livepix_connected_flag();

// Connects to the donation service with the donation widget URL and keeps reconnecting until
// stopped. The client is not built yet: nothing connects.
rt::Task<void> livepix_connect(std::string widget_url);

// Raises the stop signal of a running connection loop. Not built yet: no loop runs.
rt::Task<void> livepix_disconnect();

}  // namespace vortiq::live::livepix
