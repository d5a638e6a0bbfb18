#include "vortiq/live/livepix/livepix.hpp"

namespace vortiq::live::livepix {

void livepix_connected_flag() {}
rt::Task<void> livepix_connect(std::string) { co_return; }
rt::Task<void> livepix_disconnect() { co_return; }

}  // namespace vortiq::live::livepix
