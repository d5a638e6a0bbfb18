// A server on an ephemeral loopback port with the namespace "/test" the peers exercise.
#pragma once

#include "vortiq/servers/socketio/server.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace vortiq::servers::socketio::testing {

struct TestServer {
  explicit TestServer(Config config = fast_config());
  ~TestServer();

  static Config fast_config() {
    Config c;
    c.port = 0;
    c.announce = false;
    c.ping_interval = std::chrono::milliseconds(200);
    c.ping_timeout = std::chrono::milliseconds(400);
    c.ack_timeout = std::chrono::milliseconds(300);
    c.connect_timeout = std::chrono::milliseconds(1000);
    return c;
  }

  // Waits (bounded) until a disconnect with this reason was seen.
  bool wait_for_reason(DisconnectReason reason, std::chrono::seconds limit = std::chrono::seconds(10));
  std::size_t connects() const;

  rt::Runtime runtime{rt::Runtime::Options{0, 2}};  // one worker, as the program runs its tasks
  Server server;
  Namespace ns;
  std::uint16_t port = 0;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<DisconnectReason> reasons;
  std::size_t connected = 0;
};

}  // namespace vortiq::servers::socketio::testing
