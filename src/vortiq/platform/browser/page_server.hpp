// The loopback HTTP and WebSocket server of browser mode (Beast stays inside page_server.cpp).
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::browser {

using SessionId = std::uint64_t;

// One page's WebSocket. Every call may come from any thread.
class PageSession {
 public:
  virtual ~PageSession() = default;
  virtual SessionId id() const = 0;
  virtual void send(std::string message) = 0;
  virtual void close() = 0;
};

// What the server serves and where page traffic goes. The hooks are called on server threads.
struct PageContent {
  framework::FrontendFiles files;
  std::string policy;                   // the pages' security policy; the server adds its own socket to it
  std::filesystem::path asset_scope;    // the data folder
  std::vector<std::string> asset_withheld;  // folders of the scope never served
  std::function<bool(std::string_view label)> window_exists;
  std::function<void(const std::string& label, std::shared_ptr<PageSession>)> opened;
  std::function<void(const std::string& label, SessionId, std::string message)> message;
};

class PageServer {
 public:
  // Binds 127.0.0.1:`port` (0: ephemeral) and accepts; until `serve` every request is answered 503.
  static expected<std::unique_ptr<PageServer>, framework::Error> start(std::uint16_t port, std::string token);
  ~PageServer();  // stops
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  void serve(PageContent content);
  // Closes the listener and every connection; no hook is called once this returns.
  void stop();

  struct State;  // defined with the server's code

 private:
  explicit PageServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// `html` with `tag` placed first in its head (after "<head ...>", else after the doctype, else first).
std::string insert_into_head(std::string_view html, std::string_view tag);

}  // namespace vortiq::platform::browser
