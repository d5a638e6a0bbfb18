// A loopback HTTP/1.1 server for the client's tests: each path has a handler that may answer, answer
// slowly, or never answer at all.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vortiq::platform::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ServerRequest = beast::http::request<beast::http::string_body>;

class TestServer {
 public:
  // Handles one request on its connection; returning false closes the connection.
  using Handler = std::function<asio::awaitable<bool>(tcp::socket&, const ServerRequest&)>;

  explicit TestServer(std::map<std::string, Handler> routes);  // keyed by path, query left out
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return port_; }
  std::string url(const std::string& target) const;
  std::vector<ServerRequest> received() const;

  // Handler helpers.
  static asio::awaitable<bool> reply(tcp::socket& socket, const ServerRequest& request, unsigned status,
                                     std::string body, std::map<std::string, std::string> headers = {});
  static asio::awaitable<void> write_raw(tcp::socket& socket, std::string bytes);
  static asio::awaitable<void> wait_forever(tcp::socket& socket);

 private:
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve(tcp::socket socket);

  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::map<std::string, Handler> routes_;
  mutable std::mutex mutex_;
  std::vector<ServerRequest> received_;
  std::thread thread_;
};

}  // namespace vortiq::platform::http::testing
