// The donation-service client: from the donation widget's address to the widget identifier, the widget
// description (its "userId") and a push token from the service's web API, then one push-socket connection
// at a time (push_socket.hpp), opened again whenever it ends, until a disconnect. Its state is the watched
// cell "livepix::connected".
//
// One client runs at a time: a new connect stops the running one and waits for its end first, so no
// donation is ever taken twice.
#pragma once

#include "vortiq/misc/watched/watched.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"
#include "vortiq/rt/task.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::live::livepix {

using records::connection_state::ConnectionState;

// Shown when the widget description cannot be had: the client then stops.
inline constexpr std::string_view kWidgetFailedText = "Não foi possível obter o widget de doações: ";

struct Options {
  std::chrono::milliseconds attempt_spacing{5000};  // least time between the starts of two socket attempts
  std::chrono::seconds request_timeout{20};         // each web API request
};

// LIVEPIX_CLIENT's cell: made on first call (the set-up forces it), "Disconnected" at first.
misc::watched::Watched<ConnectionState>& livepix_connected_flag();

// The widget identifier: the first run of [A-Za-z0-9_-] right after an "/embed/".
std::optional<std::string> livepix_widget_identifier(std::string_view address);

// Task of "livepix::connect::post": stops a running client, then runs a new one until it is stopped.
rt::Task<void> livepix_connect(std::string address);
rt::Task<void> livepix_connect(std::string address, Options options);
// Task of "livepix::disconnect::post": asks the running client to stop; does not wait for it.
rt::Task<void> livepix_disconnect();

}  // namespace vortiq::live::livepix
