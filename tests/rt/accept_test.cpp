// Listeners and the connections they accept are kept from the programs this one starts.
#include "vortiq/rt/accept.hpp"

#include "vortiq/rt/runtime.hpp"

#include "../platform/descriptors.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>

namespace vortiq::rt {
namespace {

using asio::ip::tcp;

TEST(Listener, ItAndTheConnectionsItAcceptsAreCloseOnExec) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  ASSERT_FALSE(open_listener(acceptor, loopback, 4));
  EXPECT_TRUE(vortiq::testing::is_close_on_exec(acceptor.native_handle()));

  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  keep_from_started_programs(accepted);
  EXPECT_TRUE(vortiq::testing::is_close_on_exec(accepted.native_handle()));

  // A port in use: the failure, and the acceptor closed again.
  tcp::acceptor second(io);
  EXPECT_TRUE(open_listener(second, acceptor.local_endpoint(), 4));
  EXPECT_FALSE(second.is_open());
}

}  // namespace
}  // namespace vortiq::rt
