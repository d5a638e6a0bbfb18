// The loopback HTTP and WebSocket server of browser mode (Beast stays inside page_server.cpp).
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::browser {

using SessionId = std::uint64_t;

// Why the program lets a page's WebSocket go; the page reads it from the close frame (code and reason),
// so that it can say why it no longer answers.
enum class CloseReason {
  replaced,  // another tab opened the window: 4000 "replaced"
  closed,    // the window was closed or is not there, or the page stopped reading: 4001 "closed"
  stopping,  // the program stops: 1001 "stopping"
};

// One page's WebSocket. Every call may come from any thread.
class PageSession {
 public:
  virtual ~PageSession() = default;
  virtual SessionId id() const = 0;
  virtual void send(std::string message) = 0;
  // After what is queued has gone out.
  virtual void close(CloseReason reason) = 0;
};

// How a page's message came: the bridge sends text frames only.
enum class Frame { text, binary };

// What the server serves and where page traffic goes. The hooks are called on server threads.
struct PageContent {
  framework::FrontendFiles files;
  std::string policy;                 // the pages' security policy; the server adds its own socket to it
  std::filesystem::path asset_scope;  // the data folder
  std::vector<std::string> asset_withheld;  // folders of the scope never served
  std::function<bool(std::string_view label)> window_exists;
  std::function<void(const std::string& label, std::shared_ptr<PageSession>)> opened;
  std::function<void(const std::string& label, SessionId, Frame, std::string message)> message;
  // Every message sent is one JSON value: the messages queued for a page at once go as one text frame
  // holding their array, in order (a single one goes as it is).
  bool messages_as_json_arrays = false;
};

// Who may load the pages: whoever opens an address the program printed. Each address carries a token of
// its own that is good once and for `token_lifetime`; its first request is answered with a redirect to
// the same address without it, a new session cookie ("vortiq-<port>", HttpOnly, SameSite=Strict) and a
// page key in the fragment ("#vortiq-key=<key>"), which the bridge script keeps in the origin's storage.
// Everything else is served only with a live session cookie. Cookies ignore ports, so every other server
// on this host gets the cookie too: the pages' WebSocket also needs the key ("key=" in its query) and an
// Origin of the program's own, and the data folder's files are served only for the key.
class PageServer {
 public:
  static constexpr std::chrono::seconds kTokenLifetime{5 * 60};

  // Binds 127.0.0.1:`port` (0: ephemeral) and accepts; until `serve` every request is answered 503.
  static expected<std::unique_ptr<PageServer>, framework::Error> start(
      std::uint16_t port, std::chrono::steady_clock::duration token_lifetime = kTokenLifetime);
  ~PageServer();  // stops
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const;
  // A fresh one-time token for one printed address. Any thread.
  std::string issue_token();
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
