// The Host check of the local servers: only this machine's own names reach them, so a page of another
// site whose name was rebound to 127.0.0.1 cannot talk to them by that name.
#pragma once

#include <cstdint>
#include <string_view>

namespace vortiq::servers::common {

// True for "127.0.0.1:<port>", "localhost:<port>" and "[::1]:<port>" (names in any case).
bool loopback_host(std::string_view host, std::uint16_t port);

}  // namespace vortiq::servers::common
