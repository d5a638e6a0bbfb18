// The "/widgets" namespace of the program's Socket.IO server, for those who send to every overlay page
// themselves (the executor's widget step).
#pragma once

#include "vortiq/servers/socketio/server.hpp"

#include <optional>

namespace vortiq::widgets::screen {

// None before register_screen_listeners.
std::optional<servers::socketio::Namespace> widgets_namespace();

}  // namespace vortiq::widgets::screen
