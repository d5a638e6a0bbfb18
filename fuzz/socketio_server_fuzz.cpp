// libFuzzer target: the Socket.IO server, in this process on loopback. The first byte picks the road in:
// a WebSocket session that gets the rest as the client's frames, a polling session that gets it as a POST
// body, or the rest as a raw HTTP request ("{port}" in it stands for the server's port). After each, a new
// session must still open.
#include "fuzz_check.hpp"
#include "loopback_client.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <memory>
#include <thread>

namespace {

namespace sio = vortiq::servers::socketio;
using namespace std::chrono_literals;

struct Service {
  Service() {
    sio::Config config;
    config.port = 0;
    config.announce = false;
    // Sessions the fuzzer leaves open end soon, so they do not pile up.
    config.ping_interval = 300ms;
    config.ping_timeout = 300ms;
    config.connect_timeout = 300ms;
    config.upgrade_timeout = 300ms;
    config.max_payload = 4096;
    server = std::make_unique<sio::Server>(runtime.io(), config);
    server->add_namespace("/fuzz", [](sio::Socket socket) -> std::optional<std::string> {
      socket.on("echo", [](sio::Socket s, sio::Args args, sio::Ack ack) {
        s.emit("echo", args);
        if (ack.requested()) ack(std::move(args));
      });
      socket.on("leave", [](sio::Socket s, sio::Args, sio::Ack) { s.disconnect(); });
      return std::nullopt;
    });
    if (server->listen()) std::abort();
    server->open_gate();
  }
  ~Service() {
    server.reset();
    // The server closes each session on the session's strand: those closes get their turn before the
    // runtime stops and drops what is still queued.
    std::this_thread::sleep_for(1s);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  vortiq::rt::Runtime runtime{vortiq::rt::Runtime::Options{2, 2}};
  std::unique_ptr<sio::Server> server;
};

constexpr std::string_view kPath = "/socket.io/?EIO=4&transport=";

std::string host(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A polling session's opening answer, and its id ("" when none opened).
std::pair<std::string, std::string> open_polling(std::uint16_t port) {
  vortiq::fuzz::LoopbackClient client(port);
  if (!client.connected()) return {"(no connection)", {}};
  client.send("GET " + std::string(kPath) + "polling HTTP/1.1\r\nHost: " + host(port) +
              "\r\nConnection: close\r\n\r\n");
  std::string answer = client.read_to_end(3s);
  if (answer.empty()) answer = client.closed() ? "(closed without an answer)" : "(no answer within 3 s)";
  const auto at = answer.find("\"sid\":\"");
  if (!answer.starts_with("HTTP/1.1 200") || at == std::string::npos) return {std::move(answer), {}};
  const auto start = at + 7;
  std::string sid = answer.substr(start, answer.find('"', start) - start);
  return {std::move(answer), std::move(sid)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vortiq::fuzz::require;
  static Service service;
  const std::uint16_t port = service.server->port();
  vortiq::fuzz::Input input(data, size);
  const auto road = input.byte() % 3;
  const std::string_view rest = input.rest();
  vortiq::fuzz::LoopbackClient client(port);
  require(client.connected(), "the server takes connections");
  if (road == 0) {
    client.send("GET " + std::string(kPath) + "websocket HTTP/1.1\r\nHost: " + host(port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    const std::string answer = client.read_until("\r\n\r\n", 3s);
    require(answer.starts_with("HTTP/1.1 101"), "a WebSocket session opens", answer);
    client.send(rest);
  } else if (road == 1) {
    const auto [opening, sid] = open_polling(port);
    require(!sid.empty(), "a polling session opens", opening);
    client.send("POST " + std::string(kPath) + "polling&sid=" + sid + " HTTP/1.1\r\nHost: " + host(port) +
                "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                std::to_string(rest.size()) + "\r\n\r\n");
    client.send(rest);
  } else {
    client.send(vortiq::fuzz::with_port(rest, port));
  }
  client.end_sending();
  (void)client.read_to_end(3s);
  require(client.closed(), "the server ends a connection whose client has ended");
  const auto [opening, sid] = open_polling(port);
  require(!sid.empty(), "a new session still opens", opening);
  return 0;
}
