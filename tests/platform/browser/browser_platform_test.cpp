#include "vortiq/platform/browser/browser_platform.hpp"
#include "vortiq/platform/browser/page_server.hpp"

#include "../bridge/test_app.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

extern char** environ;

namespace vortiq::testing {
namespace {

using platform::browser::BrowserOptions;

struct Driver {
  std::thread thread;
  ~Driver() {
    if (thread.joinable()) thread.join();
  }
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const {
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One request over a fresh loopback connection, exactly as written.
HttpAnswer http_get(int port, const std::string& target, const std::vector<std::string>& headers,
                    const std::string& method = "GET") {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{20, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  HttpAnswer answer;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return answer;
  }
  std::string request = method + " " + target + " HTTP/1.1\r\nConnection: close\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  request += "\r\n";
  (void)!::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[8192];
  for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(got));
  ::close(socket);
  const auto split = all.find("\r\n\r\n");
  answer.head = all.substr(0, split);
  answer.body = split == std::string::npos ? "" : all.substr(split + 4);
  if (all.size() > 12) answer.status = std::atoi(all.c_str() + 9);
  return answer;
}

struct Announced {
  std::mutex mutex;
  std::map<std::string, std::string> addresses;
  BrowserOptions options() {
    BrowserOptions options;
    options.announce = [this](const std::string& label, const std::string& address) {
      std::lock_guard lock(mutex);
      addresses[label] = address;
    };
    return options;
  }
  std::string of(const std::string& label) {
    std::lock_guard lock(mutex);
    return addresses[label];
  }
};

int port_of(const std::string& address) { return std::atoi(address.c_str() + address.rfind(':') + 1); }
std::string token_of(const std::string& address) { return address.substr(address.find("token=") + 6); }

std::unique_ptr<Platform> browser_platform(Announced& announced) {
  auto platform = platform::browser::make_browser_platform(announced.options());
  if (!platform) ADD_FAILURE() << platform.error().message;
  return platform ? std::move(*platform) : nullptr;
}

std::string identifier(const char* tag) {
  return std::string("com.example.vortiq-browser-") + tag + "-" + std::to_string(::getpid());
}

TEST(BrowserMode, RequestsNeedTheTokenTheProgramsHostAndNoForeignOrigin) {
  TestProgram program;
  TempDir outside("outside");
  std::ofstream(program.data.path / "pic.png", std::ios::binary) << kPixelPng;
  std::ofstream(outside.path / "pic.png", std::ios::binary) << kPixelPng;
  Announced announced;
  auto platform = browser_platform(announced);
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(identifier("http")), *platform, program.callbacks([&](App& app) {
    driver.thread = std::thread([&] {
      const std::string address = announced.of("main");
      ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
      ASSERT_TRUE(address.ends_with("/?token=" + token_of(address))) << address;
      EXPECT_GE(token_of(address).size(), 32u) << "at least 128 bits of token";
      const int port = port_of(address);
      const std::string host = "Host: 127.0.0.1:" + std::to_string(port);
      const std::string cookie = "Cookie: other=1; vortiq-" + std::to_string(port) + "=" + token_of(address);

      // The printed address trades its token for a cookie and sends the browser on without it.
      auto first = http_get(port, "/?token=" + token_of(address) + "&x=1", {host});
      EXPECT_EQ(first.status, 303);
      EXPECT_EQ(first.header("Location"), "/?x=1");
      EXPECT_NE(first.header("Set-Cookie").find("HttpOnly"), std::string::npos);
      EXPECT_NE(first.header("Set-Cookie").find("vortiq-" + std::to_string(port) + "=" + token_of(address)),
                std::string::npos);

      auto page = http_get(port, "/", {host, cookie});
      EXPECT_EQ(page.status, 200);
      EXPECT_NE(page.body.find("<head><script src=\"/__vortiq/bridge.js?window=main\"></script>"), std::string::npos)
          << page.body;
      const std::string policy = page.header("Content-Security-Policy");
      EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost ws://127.0.0.1:" + std::to_string(port)),
                std::string::npos)
          << policy;
      EXPECT_EQ(page.header("Referrer-Policy"), "no-referrer");

      struct Case {
        std::string target;
        std::vector<std::string> headers;
        int status;
      };
      const std::string asset = "/__vortiq/asset/";
      const auto encoded = [](const fs::path& path) {
        std::string out;
        for (char c : path.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
        return out;
      };
      const Case cases[] = {
          {"/", {host}, 403},                                                          // no token
          {"/assets/test.js", {host}, 403},
          {"/?token=" + std::string(64, '0'), {host}, 403},                            // a wrong one
          {"/", {"Host: evil.example:" + std::to_string(port), cookie}, 403},           // rebinding
          {"/", {"Host: 127.0.0.1:1", cookie}, 403},
          {"/", {host, cookie, "Origin: http://evil.example"}, 403},
          {"/", {host, cookie, "Origin: null"}, 403},
          {"/", {host, cookie, "Origin: http://127.0.0.1:" + std::to_string(port)}, 200},
          {"/", {"Host: localhost:" + std::to_string(port), cookie}, 200},
          {"/assets/test.js", {host, cookie}, 200},
          {"/secondary.html?window=secondary", {host, cookie}, 404},  // not open yet
          {"/__vortiq/bridge.js?window=main", {host, cookie}, 200},
          {asset + encoded(program.data.path / "pic.png"), {host, cookie}, 200},
          {asset + encoded(outside.path / "pic.png"), {host, cookie}, 403},
          {"/__vortiq/ws?window=main", {host, cookie}, 400},  // not an upgrade
      };
      for (const auto& c : cases) {
        EXPECT_EQ(http_get(port, c.target, c.headers).status, c.status) << c.target << " " << c.headers[0];
      }
      EXPECT_EQ(http_get(port, "/", {host, cookie}, "POST").status, 405);
      EXPECT_EQ(http_get(port, asset + encoded(program.data.path / "pic.png"), {host, cookie}).body, kPixelPng);

      // A later window has its own address; the live site cannot be shown at all.
      auto secondary = app.create_window(WindowOptions{app.context().windows[1], {}, {}, {}});
      ASSERT_TRUE(secondary);
      EXPECT_EQ(announced.of("secondary"), "http://127.0.0.1:" + std::to_string(port) +
                                               "/secondary.html?window=secondary&token=" + token_of(address));
      EXPECT_EQ(http_get(port, "/secondary.html?window=secondary", {host, cookie}).status, 200);
      WindowOptions live;
      live.entry = window_entry("service-browser", "Live", "https://live.example/@someone/live", false);
      EXPECT_FALSE(app.create_window(live));
      EXPECT_EQ(app.pick_file({}), std::nullopt) << "no dialog exists: answered as cancelled";

      EXPECT_TRUE((*secondary)->close());
      EXPECT_EQ(app.get_window("secondary"), nullptr);
      EXPECT_EQ(http_get(port, "/secondary.html?window=secondary", {host, cookie}).status, 404);
      EXPECT_TRUE(app.get_window("main")->close());
    });
  }));
  EXPECT_EQ(app.run(), 0);
  using Kind = WindowEventKind;
  const std::vector<std::pair<std::string, Kind>> expected{{"secondary", Kind::CloseRequested},
                                                           {"secondary", Kind::Destroyed},
                                                           {"main", Kind::CloseRequested},
                                                           {"main", Kind::Destroyed}};
  EXPECT_EQ(program.window_events(), expected);
}

TEST(BrowserMode, ChromiumOpensThePrintedAddressAndTheBridgeRoundTrips) {
  const fs::path script = fs::path(VORTIQ_SOURCE_DIR) / "tests/e2e/browser_mode.mjs";
  ASSERT_TRUE(fs::exists(fs::path(VORTIQ_SOURCE_DIR) / "tests/e2e/node_modules/playwright-core"))
      << "the e2e packages are missing: run scripts/install-deps";
  TestProgram program;
  TempDir outside("outside");
  std::ofstream(program.data.path / "pic.png", std::ios::binary) << kPixelPng;
  std::ofstream(outside.path / "pic.png", std::ios::binary) << kPixelPng;
  Announced announced;
  auto platform = browser_platform(announced);
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(identifier("chromium")), *platform, program.callbacks([&](App& app) {
    for (const char* name : {"test::hello", "test::got-reply", "test::failed"}) program.events.record(app, name);
    driver.thread = std::thread([&] {
      std::string node = "node", path = script.string(), address = announced.of("main");
      char* argv[] = {node.data(), path.data(), address.data(), nullptr};
      pid_t browser = 0;
      ASSERT_EQ(posix_spawnp(&browser, "node", nullptr, nullptr, argv, environ), 0);
      const auto end = [&](int code) {
        if (code != 0) ::kill(browser, SIGKILL);
        int status = 0;
        ::waitpid(browser, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the Chromium checks failed (see above)";
        app.exit(code);
      };
      auto hello = program.events.wait_for("test::hello");
      if (!hello) {
        ADD_FAILURE() << "no hello from the page";
        return end(99);
      }
      EXPECT_EQ(hello->source, "main");
      EXPECT_EQ(hello->payload["answer"], 42);
      EXPECT_EQ(hello->payload["refused"], "Command test_missing not found");
      EXPECT_EQ(hello->payload["transport"], "websocket");
      EXPECT_EQ(hello->payload["inline"], false);
      EXPECT_EQ(hello->payload["evalBlocked"], true);
      nlohmann::json reply{{"n", 7},
                           {"images", {{"inside", (program.data.path / "pic.png").string()},
                                       {"outside", (outside.path / "pic.png").string()}}}};
      EXPECT_TRUE(app.emit("test::reply", reply));
      auto got = program.events.wait_for("test::got-reply");
      if (!got) {
        ADD_FAILURE() << "the page did not answer the back end's event";
        return end(99);
      }
      EXPECT_EQ(got->payload["payload"], reply);
      EXPECT_EQ(got->payload["images"]["inside"], true);
      EXPECT_EQ(got->payload["images"]["outside"], false);
      EXPECT_EQ(program.events.count("test::failed"), 0u);
      EXPECT_TRUE(app.get_window("main")->set_title("Finished"));  // the browser's cue to go on
      end(0);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

TEST(BrowserMode, PortComesFromTheEnvironmentOrIsEphemeral) {
  struct Case {
    const char* value;
    bool ok;
    int port;
  };
  const Case cases[] = {{nullptr, true, 0}, {"", true, 0}, {"8200", true, 8200}, {"0", true, 0},
                        {"65536", false, 0}, {"80x", false, 0}, {"-1", false, 0}, {" 80", false, 0}};
  for (const auto& c : cases) {
    if (c.value != nullptr) {
      ::setenv("VORTIQ_BROWSER_PORT", c.value, 1);
    } else {
      ::unsetenv("VORTIQ_BROWSER_PORT");
    }
    auto options = platform::browser::options_from_environment();
    EXPECT_EQ(options.has_value(), c.ok) << (c.value ? c.value : "(unset)");
    if (options) {
      EXPECT_EQ(options->port, c.port);
    }
  }
  ::unsetenv("VORTIQ_BROWSER_PORT");
  // A port in use is an error at start, not a silent second server.
  auto first = platform::browser::PageServer::start(0, "token");
  ASSERT_TRUE(first);
  BrowserOptions taken;
  taken.port = (*first)->port();
  auto second = platform::browser::make_browser_platform(taken);
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message.find(std::to_string(taken.port)), std::string::npos);
}

TEST(BrowserMode, TheBridgeTagGoesFirstIntoTheHead) {
  using platform::browser::insert_into_head;
  const std::string tag = "<script src=\"/b.js\"></script>";
  struct Case {
    std::string html;
    std::string expected;
  };
  const Case cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + tag + "<title>t</title></head></html>"},
      {"<HTML><HEAD lang=\"en\"><script src=x></script>", "<HTML><HEAD lang=\"en\">" + tag + "<script src=x></script>"},
      {"<!DOCTYPE html><header>no head</header>", "<!DOCTYPE html>" + tag + "<header>no head</header>"},
      {"<p>bare", tag + "<p>bare"},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_into_head(c.html, tag), c.expected);
}

}  // namespace
}  // namespace vortiq::testing
