// The static web server for the overlay page, the stored assets and the installed integrations'
// folders: GET and HEAD on loopback, nothing cached by the browser.
#pragma once

#include "vortiq/rt/runtime.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vortiq::servers::web {

struct Route {
  std::string prefix;            // first path segment, e.g. "widgets"
  std::filesystem::path folder;  // need not exist: a missing folder answers 404
};

struct Config {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8102;  // 0: any free port (read it with Server::port())
  std::vector<Route> routes;  // the first that matches answers
};

class Server {
 public:
  // File reads run on `blocking`, never on the io threads.
  Server(boost::asio::io_context& io, rt::BlockingPool& blocking, Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving. On failure writes "error binding to <address>: <reason>" on
  // standard error and returns the error.
  std::error_code start();
  std::uint16_t port() const;
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Content type by file extension (lower-cased); "application/octet-stream" when unknown.
std::string_view content_type_for(const std::filesystem::path& file);

// Percent-decodes a request path below a route and checks it stays inside the folder:
// no "..", no absolute path, no backslash, no NUL, no drive prefix. nullopt when refused.
std::optional<std::string> safe_relative_path(std::string_view raw);

}  // namespace vortiq::servers::web
