/*
 * Passes on the start gate's permit count from the local servers unchanged.
 */
#include "vortiq/app/app.hpp"
#include "vortiq/servers/start/local_servers.hpp"

namespace vortiq::app {

std::optional<std::size_t> socketio_start_gate_permits() {
  return servers::start::socketio_start_gate_permits();
}

}  // namespace vortiq::app
