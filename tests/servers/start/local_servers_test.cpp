/*
 * Runs the local Socket.IO and web servers on ephemeral loopback ports and checks them from
 * outside with raw sockets. The gate test sends a request while the start gate has no permit,
 * reads from the kernel's socket table that the connection is still waiting, then adds the permit
 * and expects the answer. The asset test spawns the web server task, polls for its port and
 * fetches a file it has just written. The servers are reached through free functions, so the
 * fixture drops them after each test.
 */
#include "vortiq/servers/start/local_servers.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "rt/test_support.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace vortiq::servers::start {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A plain HTTP/1.0 request on loopback; the answer is read until the server closes.
struct RawRequest {
  // The socket is built on io, so io has to stay declared above it; the calls are synchronous and
  // io is not run.
  asio::io_context io;
  tcp::socket socket{io};

  // connect returns once the kernel has completed the handshake, even if the server has not
  // accepted yet; the request then waits in the socket buffer.
  RawRequest(std::uint16_t port, const std::string& path) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    const std::string request =
        "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(socket, asio::buffer(request));
  }
  // Peeks at one byte without taking it, so answer() still gets the whole text. Non-blocking mode
  // makes an empty socket return at once with n = 0 instead of waiting; blocking mode is restored
  // for the reads that follow.
  bool answered_yet() {
    socket.non_blocking(true);
    char byte;
    boost::system::error_code ec;
    const auto n = socket.receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
    socket.non_blocking(false);
    return n > 0;
  }
  std::string answer() {
    std::string out;
    boost::system::error_code ec;
    // The read ends with end-of-file in ec, which is the normal end here; the overload without ec
    // would throw on it.
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }
};

// What the kernel shows of the IPv4 loopback sockets on one local port: a listener's receive queue is
// the number of connections made but not yet accepted.
struct PortSockets {
  std::optional<unsigned> listener_queue;  // unset: no listener on the port
  bool established_from(std::uint16_t remote_port) const { return remote_ports.count(remote_port) > 0; }
  std::set<std::uint16_t> remote_ports;  // of the server side's established connections
};

PortSockets port_sockets(std::uint16_t port) {
  PortSockets out;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    // Addresses are written as hex IP, colon, hex port: "0100007F:1F90" gives 0x1F90 = 8080.
    const auto hex_port = [](const std::string& address) {
      return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
    };
    if (local.empty() || hex_port(local) != port) continue;
    // State 0A is a listening socket; the part of its queue field after the colon is the receive
    // queue, in hex.
    if (state == "0A") {
      out.listener_queue =
          static_cast<unsigned>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
    } else if (state == "01") {
      out.remote_ports.insert(hex_port(remote));
    }
  }
  return out;
}

class LocalServers : public ::testing::Test {
 protected:
  void TearDown() override { drop_local_servers(); }
};

TEST_F(LocalServers, SocketioServesOnlyOnceTheGateHasAPermit) {
  EXPECT_EQ(socketio_start_gate_permits(), std::nullopt);
  start_socketio_server({.port = 0, .extra_allowed_origins = {}});
  EXPECT_EQ(socketio_start_gate_permits(), 0u);

  const auto port = socketio_server().port();
  RawRequest early(port, "/");
  const auto client_port = early.socket.local_endpoint().port();
  // Once the kernel has finished the server side of the connection, it sits in the listener's queue
  // until something accepts it: the server has not.
  rt::testing::wait_until([&] { return port_sockets(port).established_from(client_port); }, "the connection");
  EXPECT_EQ(port_sockets(port).listener_queue, 1u) << "accepted before the set-up finished";
  EXPECT_FALSE(early.answered_yet()) << "served before the set-up finished";

  add_socketio_start_gate_permit();
  EXPECT_EQ(socketio_start_gate_permits(), 1u);
  const std::string answer = early.answer();
  EXPECT_NE(answer.find(" 200 "), std::string::npos) << answer;
  EXPECT_NE(answer.find("Hello, World!"), std::string::npos) << answer;
}

TEST_F(LocalServers, WebServerServesTheAssetsOfTheDataFolder) {
  const fs::path root = fs::temp_directory_path() / ("vortiq-local-servers-" + std::to_string(::getpid()));
  fs::create_directories(root / "data" / "assets");
  std::ofstream(root / "data" / "assets" / "abc123") << "asset bytes";

  rt::spawn(webserver_task({.port = 0, .resource_dir = root / "res", .data_dir = root / "data"}));
  std::optional<std::uint16_t> port;
  // The task starts in the background, so its port is polled: up to 500 waits of 10 ms, about 5
  // seconds.
  for (int i = 0; i < 500 && !(port = web_server_port()); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(port) << "the web server did not start";

  const std::string asset = RawRequest(*port, "/assets/abc123").answer();
  EXPECT_NE(asset.find(" 200 "), std::string::npos) << asset;
  EXPECT_NE(asset.find("asset bytes"), std::string::npos) << asset;
  EXPECT_NE(RawRequest(*port, "/widgets/index.html").answer().find(" 404 "), std::string::npos);
  fs::remove_all(root);
}

}  // namespace
}  // namespace vortiq::servers::start
