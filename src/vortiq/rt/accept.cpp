#include "vortiq/rt/accept.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vortiq::rt {

Task<bool> retry_after_failed_accept(asio::ip::tcp::acceptor& acceptor, const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted || error == asio::error::bad_descriptor || !acceptor.is_open()) {
    co_return false;
  }
  asio::steady_timer pause(acceptor.get_executor(), kAcceptRetryPause);
  co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return acceptor.is_open();
}

}  // namespace vortiq::rt
