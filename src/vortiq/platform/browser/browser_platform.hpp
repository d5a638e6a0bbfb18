// Browser mode: the program's windows as pages in any browser, served on 127.0.0.1 and talking to the
// back end over a WebSocket. For machines without a display, and for page tests.
//
// Every request must carry the session's token: in the address ("?token=<t>", traded at once for a
// cookie and a redirect to the same address without it) or in the cookie "vortiq-<port>". Requests with
// another Host than 127.0.0.1:<port> or localhost:<port>, or a foreign Origin, are refused (403).
// Window "main" is "/", another window "<page>?window=<label>".
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vortiq::platform::browser {

struct BrowserOptions {
  std::uint16_t port = 0;  // 0: an ephemeral port
  // Where the addresses to open go; by default one line each on standard output.
  std::function<void(const std::string& label, const std::string& address)> announce;
};

// BrowserOptions from the environment: VORTIQ_BROWSER_PORT (an error when it is not a port number).
expected<BrowserOptions, framework::Error> options_from_environment();

// Binds the server (an error when the port is taken) and returns the platform.
expected<std::unique_ptr<framework::Platform>, framework::Error> make_browser_platform(BrowserOptions options);

}  // namespace vortiq::platform::browser
