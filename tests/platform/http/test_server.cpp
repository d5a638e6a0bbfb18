#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace vortiq::platform::http::testing {

TestServer::TestServer(std::map<std::string, Handler> routes)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), routes_(std::move(routes)) {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

TestServer::~TestServer() {
  io_.stop();
  thread_.join();
}

std::string TestServer::url(const std::string& target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<ServerRequest> TestServer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

asio::awaitable<void> TestServer::accept_loop() {
  for (;;) {
    tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TestServer::serve(tcp::socket socket) {
  beast::flat_buffer buffer;
  try {
    for (;;) {
      ServerRequest request;
      co_await beast::http::async_read(socket, buffer, request, asio::use_awaitable);
      {
        std::lock_guard lock(mutex_);
        received_.push_back(request);
      }
      std::string path(request.target());
      if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
      auto route = routes_.find(path);
      const bool keep = route == routes_.end() ? co_await reply(socket, request, 404, "no route")
                                               : co_await route->second(socket, request);
      if (!keep || !request.keep_alive()) break;
    }
  } catch (const std::exception&) {
    // The client went away.
  }
}

asio::awaitable<bool> TestServer::reply(tcp::socket& socket, const ServerRequest& request, unsigned status,
                                        std::string body, std::map<std::string, std::string> headers) {
  beast::http::response<beast::http::string_body> response(static_cast<beast::http::status>(status),
                                                           request.version());
  for (const auto& [name, value] : headers) response.set(name, value);
  response.body() = std::move(body);
  response.keep_alive(request.keep_alive());
  response.prepare_payload();
  co_await beast::http::async_write(socket, response, asio::use_awaitable);
  co_return true;
}

asio::awaitable<void> TestServer::write_raw(tcp::socket& socket, std::string bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

asio::awaitable<void> TestServer::wait_forever(tcp::socket& socket) {
  asio::steady_timer timer(socket.get_executor(), asio::steady_timer::time_point::max());
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace vortiq::platform::http::testing
