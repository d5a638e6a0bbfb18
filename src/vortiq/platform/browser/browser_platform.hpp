// Browser mode: the program's windows as pages in any browser, served on 127.0.0.1 and talking to the
// back end over a WebSocket. For machines without a display, and for page tests.
//
// Every address printed carries a one-time token, traded on first use for a session cookie and a key
// the page keeps (see PageServer). Requests with another Host than 127.0.0.1:<port> or localhost:<port>, or a
// foreign Origin, are refused (403). A later start asks the running instance for a fresh address and prints
// it. Window "main" is "/", another window "<page>?window=<label>".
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
  // Whether a display exists for the global key hook and the simulated key presses; without one the
  // pages are told so when a key field starts to listen.
  bool keys_available = true;
};

// BrowserOptions from the environment: VORTIQ_BROWSER_PORT (an error when it is not a port number), and
// keys only with a DISPLAY.
expected<BrowserOptions, framework::Error> options_from_environment();

// The platform; its server binds once the single-instance lock is taken (a port in use then makes `run`
// fail with the reason on standard error).
expected<std::unique_ptr<framework::Platform>, framework::Error> make_browser_platform(
    BrowserOptions options);

}  // namespace vortiq::platform::browser
