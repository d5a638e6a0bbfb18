// What every listener does: opening it, keeping its descriptors from started programs, and what its accept
// loop does after a failed accept, so that none of them spins.
#pragma once

#include "vortiq/base/fd.hpp"
#include "vortiq/rt/task.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>

namespace vortiq::rt {

// How long an accept loop waits after a failure it can outlive.
inline constexpr std::chrono::milliseconds kAcceptRetryPause{50};

// Opens `acceptor` on `endpoint` with address reuse and listens with `backlog`; its descriptor is
// close-on-exec (Asio opens sockets without the flag). On failure the acceptor is closed again.
boost::system::error_code open_listener(asio::ip::tcp::acceptor& acceptor,
                                        const asio::ip::tcp::endpoint& endpoint, int backlog);
// For every connection an acceptor hands over or a client connects (Asio opens them without the
// close-on-exec flag); any Asio socket.
template <class Socket>
void keep_from_started_programs(Socket& socket) {
  if (socket.is_open()) set_close_on_exec(socket.native_handle());
}

// Run on the acceptor's executor after `error` came from its async_accept. False when the loop is over
// (the acceptor was closed); otherwise true, once the pause has passed. A full descriptor table (EMFILE,
// ENFILE) leaves the waiting connection in the backlog, so an accept tried again at once fails again at
// once: without the pause the loop would take a whole core until a descriptor is freed.
Task<bool> retry_after_failed_accept(asio::ip::tcp::acceptor& acceptor,
                                     const boost::system::error_code& error);

}  // namespace vortiq::rt
