// Stand-ins for the local servers until they are built in: the start gate keeps its permits so the
// set-up's order can be checked, and nothing listens.
#include "vortiq/app/run_scope.hpp"

#include "vortiq/app/handles/handles.hpp"

#include <mutex>

namespace vortiq::app {

namespace {

std::mutex gate_mutex;
std::optional<std::size_t> gate_permits;

}  // namespace

rt::Task<void> webserver_task() { co_return; }

void start_socketio_server() {
  std::lock_guard lock(gate_mutex);
  if (gate_permits) handles::fatal("the Socket.IO server is already started");
  gate_permits = 0;
}

void add_socketio_start_gate_permit() {
  std::lock_guard lock(gate_mutex);
  if (!gate_permits) handles::fatal("socketio_start_gate used before the Socket.IO server was started");
  ++*gate_permits;
}

void drop_socketio_start_gate() {
  std::lock_guard lock(gate_mutex);
  gate_permits.reset();
}

std::optional<std::size_t> socketio_start_gate_permits() {
  std::lock_guard lock(gate_mutex);
  return gate_permits;
}

}  // namespace vortiq::app
