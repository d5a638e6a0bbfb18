/*
 * Opens listening sockets and paces accept loops after errors, reporting failures as an error code
 * or a bool.
 */
#include "vortiq/rt/accept.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vortiq::rt {

boost::system::error_code open_listener(asio::ip::tcp::acceptor& acceptor,
                                        const asio::ip::tcp::endpoint& endpoint, int backlog) {
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) set_close_on_exec(acceptor.native_handle());
  // Address reuse has to be set before bind, which is where it takes effect.
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(backlog, error);
  if (error) {
    boost::system::error_code ignored;
    // The close gets its own error code so that the failure which led here is the one returned.
    acceptor.close(ignored);
  }
  return error;
}

Task<bool> retry_after_failed_accept(asio::ip::tcp::acceptor& acceptor,
                                     const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor ||
      !acceptor.is_open()) {
    co_return false;
  }
  asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
  // as_tuple returns the wait's error instead of throwing it, and the acceptor may be closed
  // during the pause, hence the second check.
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return acceptor.is_open();
}

}  // namespace vortiq::rt
