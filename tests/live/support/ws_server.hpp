// A loopback WebSocket server for the live sources' tests. Every connection runs the test's script on
// the server's own thread; the server counts connections and how many were open at once.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::live::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using WsSession = beast::websocket::stream<beast::tcp_stream>;

struct WsFrame {
  bool binary = false;
  std::string text;
};

class WsServer {
 public:
  // script(session, index of the connection from 0); the connection closes when it returns.
  using Script = std::function<asio::awaitable<void>(WsSession&, int)>;

  explicit WsServer(Script script);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // "ws://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/ws") const;
  int connections() const;
  int most_open_at_once() const;
  std::vector<std::string> targets() const;  // request targets of the handshakes

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket, int index);

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  Script script_;
  mutable std::mutex mutex_;
  int connections_ = 0;
  int open_ = 0;
  int most_open_ = 0;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// Script helpers; a failed read throws, which ends the script.
asio::awaitable<WsFrame> ws_read(WsSession& session);
asio::awaitable<void> ws_send(WsSession& session, std::string text, bool binary = true);
// Reads until the peer closes (or the read fails).
asio::awaitable<void> ws_read_until_closed(WsSession& session);

}  // namespace vortiq::live::testing
