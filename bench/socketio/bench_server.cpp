// Benchmark peer: namespace "/bench" on 127.0.0.1:<port>; "burst" broadcasts n messages to every
// socket, "ping" is acknowledged at once, "ask" once the client answered the "q" it is sent. Runs until
// SIGINT or SIGTERM.
#include "vortiq/servers/socketio/server.hpp"

#include <csignal>
#include <iostream>
#include <memory>
#include <string>

using namespace vortiq::servers::socketio;

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the runtime starts its threads

  vortiq::rt::Runtime runtime;
  Config config;
  config.port = static_cast<std::uint16_t>(argc > 1 ? std::stoi(argv[1]) : 0);
  config.announce = false;
  // Optional: <ping interval ms> <ping timeout ms> <connect timeout ms>, for runs with tight settings.
  if (argc > 4) {
    config.ping_interval = std::chrono::milliseconds(std::stoi(argv[2]));
    config.ping_timeout = std::chrono::milliseconds(std::stoi(argv[3]));
    config.connect_timeout = std::chrono::milliseconds(std::stoi(argv[4]));
  }
  Server server(runtime.io(), config);
  auto self = std::make_shared<std::optional<Namespace>>();
  *self = server.add_namespace("/bench", [self](Socket socket) -> std::optional<std::string> {
    socket.on("burst", [self](Socket, Args args, Ack ack) {
      const auto n = args.empty() ? 0 : args[0].get<int>();
      const Json payload = args.size() > 1 ? args[1] : Json();
      for (int i = 0; i < n; ++i) (*self)->emit("m", {i, payload});
      ack();
    });
    socket.on("ping", [](Socket, Args args, Ack ack) { ack(std::move(args)); });
    // The server's own acknowledged emit: "q" to the asking client, whose answer acknowledges the "ask".
    socket.on("ask", [](Socket socket, Args args, Ack ack) {
      socket.emit_with_ack("q", args, std::chrono::seconds(5),
                           [ack](AckReply reply) { ack(std::move(reply.args)); });
    });
    return std::nullopt;
  });
  if (auto ec = server.listen()) {
    std::cerr << "listen: " << ec.message() << '\n';
    return 1;
  }
  server.open_gate();
  std::cout << "listening " << server.port() << std::endl;
  int sig = 0;
  sigwait(&signals, &sig);
  return 0;
}
