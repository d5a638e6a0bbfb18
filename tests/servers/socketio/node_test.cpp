// Conformance against the real npm socket.io-client, one scenario per case.
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace vortiq::servers::socketio::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run_peer(std::uint16_t port, const std::string& scenario) {
  const std::string command = "timeout 120 node " VORTIQ_SOURCE_DIR "/tests/peers/socketio_scenarios.js " +
                              std::to_string(port) + " " + scenario + " 2>&1";
  Outcome out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.output.append(buf.data(), n);
  const int status = ::pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

class NodePeer : public ::testing::TestWithParam<std::string> {};

TEST_P(NodePeer, Scenario) {
  // Only the heartbeat cases need short intervals; with them, hundreds of clients in one busy Node process
  // can miss a 400 ms pong or a 1 s connect deadline on a loaded machine.
  auto config = TestServer::fast_config();
  if (GetParam() != "heartbeat") {
    config.ping_interval = std::chrono::seconds(25);
    config.ping_timeout = std::chrono::seconds(20);
    config.connect_timeout = std::chrono::seconds(45);
    config.ack_timeout = std::chrono::seconds(5);  // how long a task's emit waits for room
  }
  TestServer t(config);
  const auto out = run_peer(t.port, GetParam());
  EXPECT_EQ(out.status, 0) << out.output;
  EXPECT_NE(out.output.find("OK"), std::string::npos) << out.output;
}

INSTANTIATE_TEST_SUITE_P(SocketIoClient, NodePeer,
                         ::testing::Values("polling", "websocket", "upgrade", "ack_timeout", "refused",
                                           "broadcast", "reconnection", "heartbeat", "many", "order", "burst",
                                           "cut_text"),
                         [](const auto& info) { return info.param; });

TEST(NodePeerDisconnects, ServerDisconnectIsReportedToBothSides) {
  TestServer t;
  const auto out = run_peer(t.port, "server_disconnect");
  ASSERT_EQ(out.status, 0) << out.output;
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::ServerNamespaceDisconnect));
}

TEST(NodePeerDisconnects, PeerThatStopsAnsweringPingsIsClosed) {
  TestServer t;
  const auto out = run_peer(t.port, "silent_peer");
  ASSERT_EQ(out.status, 0) << out.output;
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::PingTimeout));
}

}  // namespace
}  // namespace vortiq::servers::socketio::testing
