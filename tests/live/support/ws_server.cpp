/*
 * Serves WebSocket connections on a thread of its own, where one io_context runs the accept loop
 * and a coroutine for each connection. That coroutine reads the handshake, records it, runs the
 * test's script and closes the session. The test's thread reads the counters and targets while
 * connections run, so both sides take the same mutex. Scripts run on the server's thread and must
 * guard what they share with the test.
 */
#include "live/support/ws_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace vortiq::live::testing {

namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

WsServer::WsServer(Script script)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), script_(std::move(script)) {
  // Spawned before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

WsServer::~WsServer() {
  // Stopping abandons scripts that still wait, so the join can't hang on them; the thread must be
  // gone before the members are destroyed.
  io_.stop();
  thread_.join();
}

std::string WsServer::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
}

int WsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

int WsServer::most_open_at_once() const {
  std::lock_guard lock(mutex_);
  return most_open_;
}

std::vector<std::string> WsServer::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

asio::awaitable<void> WsServer::accept_loop() {
  for (int index = 0;; ++index) {
    auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::co_spawn(io_, serve(std::move(socket), index), asio::detached);
  }
}

asio::awaitable<void> WsServer::serve(tcp::socket socket, int index) {
  WsSession session(std::move(socket));
  // Stays false when the handshake can't be read, so that open_ isn't lowered without having been
  // raised.
  bool counted = false;
  try {
    beast::flat_buffer buffer;
    beast::http::request<beast::http::string_body> request;
    co_await beast::http::async_read(session.next_layer(), buffer, request, asio::use_awaitable);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      ++open_;
      most_open_ = std::max(most_open_, open_);
      targets_.emplace_back(request.target());
      counted = true;
    }
    co_await session.async_accept(request, asio::use_awaitable);
    co_await script_(session, index);
    co_await session.async_close(websocket::close_code::normal, asio::use_awaitable);
  } catch (const std::exception&) {
    // The peer went away: the script ends with it.
  }
  std::lock_guard lock(mutex_);
  if (counted) --open_;
}

asio::awaitable<WsFrame> ws_read(WsSession& session) {
  beast::flat_buffer buffer;
  co_await session.async_read(buffer, asio::use_awaitable);
  co_return WsFrame{session.got_binary(), beast::buffers_to_string(buffer.data())};
}

asio::awaitable<void> ws_send(WsSession& session, std::string text, bool binary) {
  // Sets the type of the next message, so it has to come before the write.
  session.binary(binary);
  co_await session.async_write(asio::buffer(text), asio::use_awaitable);
}

asio::awaitable<void> ws_read_until_closed(WsSession& session) {
  for (;;) co_await ws_read(session);
}

}  // namespace vortiq::live::testing
