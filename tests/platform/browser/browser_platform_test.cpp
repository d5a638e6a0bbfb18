/*
 * Exercises browser mode, where the program's pages are served over loopback HTTP and a WebSocket
 * to an ordinary browser. In the tests that run an App to its end, setup starts a Driver thread
 * that plays the browser while app.run() holds the test's own thread, and closing the main window
 * or calling app.exit ends the run. Announced collects the addresses, and small helpers follow one
 * from its token through the redirect to the session cookie and page key that later requests need.
 * Other tests work on the PageServer directly, with raw sockets or a Node client, and one starts
 * this test binary again as a second process.
 */
#include "vortiq/platform/browser/browser_platform.hpp"
#include "output_capture.hpp"
#include "vortiq/platform/browser/page_server.hpp"

#include "../bridge/test_app.hpp"
#include "node_peer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

// POSIX leaves this declaration to the program; the processes started below get their environment
// from it.
extern char** environ;

namespace vortiq::testing {
namespace {

using platform::browser::BrowserOptions;

// Destroying a std::thread that is still joinable ends the program, so the destructor joins it.
// The check covers a run whose setup was not reached and which started no thread.
struct Driver {
  std::thread thread;
  ~Driver() {
    if (thread.joinable()) thread.join();
  }
};

struct HttpAnswer {
  // Stays 0 when the connection failed or no complete status line came, which matches no expected
  // status.
  int status = 0;
  std::string head;  // status line and headers
  std::string body;
  std::string header(const std::string& name) const {
    // The search is for the exact spelling of the name after a line break, so the status line
    // cannot match. The 4 added below stands for that line break, the colon and the space. The
    // last header has no line break after it in head; find then gives npos, and substr takes the
    // rest.
    auto at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Connects `socket` to the loopback port; false when nothing listens there.
bool connect_loopback(int socket, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without this limit a server that neither answers nor closes would hang the test; recv gives up
  // after 20 seconds instead.
  timeval timeout{20, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// One request over a connected socket, which it closes, exactly as written ("Connection: close" unless the
// headers name a connection of their own). A switch of protocols ends the answer at its head.
HttpAnswer exchange(int socket, const std::string& target, const std::vector<std::string>& headers,
                    const std::string& method = "GET") {
  HttpAnswer answer;
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool connection = false;
  for (const auto& header : headers) {
    request += header + "\r\n";
    connection = connection || header.starts_with("Connection:");
  }
  if (!connection) request += "Connection: close\r\n";
  request += "\r\n";
  (void)!::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[8192];
  // Reads until the server closes, which is why the request asks for "Connection: close": on a
  // connection kept open the loop would sit until the receive timeout. After a 101 the connection
  // stays open by design, so the blank line after the head ends the loop.
  for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
    all.append(buffer, static_cast<std::size_t>(got));
    if (all.starts_with("HTTP/1.1 101 ") && all.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(socket);
  const auto split = all.find("\r\n\r\n");
  answer.head = all.substr(0, split);
  answer.body = split == std::string::npos ? "" : all.substr(split + 4);
  // "HTTP/1.1 " is 9 characters long, so "HTTP/1.1 403 Forbidden" is read from the 4 on. More than
  // 12 bytes means the three digits are there.
  if (all.size() > 12) answer.status = std::atoi(all.c_str() + 9);
  return answer;
}

// The same over a fresh loopback connection.
HttpAnswer http_get(int port, const std::string& target, const std::vector<std::string>& headers,
                    const std::string& method = "GET") {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!connect_loopback(socket, port)) {
    ::close(socket);
    return {};
  }
  return exchange(socket, target, headers, method);
}

// The platform announces addresses while a driver thread reads them, hence the mutex. The callback
// keeps a pointer to this object, so it must be declared before the platform that uses it.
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
    // An unknown label yields an empty string, which a test can take as "nothing announced".
    return addresses[label];
  }
};

int port_of(const std::string& address) {
  return std::atoi(address.c_str() + address.rfind(':') + 1);
}
std::string token_of(const std::string& address) {
  // Takes everything after "token=", so the token has to be the last parameter of the address.
  return address.substr(address.find("token=") + 6);
}
std::string target_of(const std::string& address) {
  return address.substr(address.find('/', 7));
}
std::string host_of(int port) {
  return "Host: 127.0.0.1:" + std::to_string(port);
}

// The Cookie header that carries the session a redirect set ("" when it set none).
std::string session_cookie(const HttpAnswer& answer) {
  const std::string set = answer.header("Set-Cookie");
  // From "vortiq-8200=abc; HttpOnly" this makes "Cookie: vortiq-8200=abc"; the attributes are
  // meant for the browser and are not sent back.
  return set.empty() ? std::string() : "Cookie: " + set.substr(0, set.find(';'));
}

// Naming close next to Upgrade stops exchange from adding a Connection header of its own, and
// still asks the server to close after a refused upgrade, which exchange waits for.
const std::vector<std::string> kUpgrade{"Connection: Upgrade, close", "Upgrade: websocket",
                                        "Sec-WebSocket-Version: 13",
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
// The caller's headers stay in front, so a test that prints or reads the first one still finds its
// own.
std::vector<std::string> upgrade_with(std::vector<std::string> headers) {
  headers.insert(headers.end(), kUpgrade.begin(), kUpgrade.end());
  return headers;
}

// The page key a redirect hands over in its fragment ("" when it gave none).
std::string page_key(const HttpAnswer& answer) {
  const std::string location = answer.header("Location");
  const auto at = location.find("#vortiq-key=");
  // 12 is the length of "#vortiq-key=".
  return at == std::string::npos ? std::string() : location.substr(at + 12);
}
// What a browser asks for when sent to `location`: the fragment stays with it.
std::string without_fragment(const std::string& location) {
  return location.substr(0, location.find('#'));
}

// What a printed address must do: one first request gets a session cookie, a page key and the address
// without the token; the same address again is refused; the cookie admits the page.
void expect_good_once(int port, const std::string& address) {
  const std::string host = host_of(port);
  const std::string target = target_of(address);
  auto first = http_get(port, target, {host});
  EXPECT_EQ(first.status, 303) << address;
  EXPECT_EQ(first.header("Location").find("token="), std::string::npos) << first.header("Location");
  const std::string cookie = session_cookie(first);
  ASSERT_FALSE(cookie.empty()) << "no session cookie for " << address;
  EXPECT_EQ(cookie.find(token_of(address)), std::string::npos) << "the session is not the token";
  EXPECT_GE(page_key(first).size(), 32u) << first.header("Location");
  EXPECT_EQ(http_get(port, target, {host}).status, 403) << "a second use of " << address;
  EXPECT_EQ(http_get(port, without_fragment(first.header("Location")), {host, cookie}).status, 200);
}

// Gives null after recording the error, so callers check the pointer before they use it.
std::unique_ptr<Platform> browser_platform(Announced& announced, bool keys_available = true) {
  auto options = announced.options();
  options.keys_available = keys_available;
  auto platform = platform::browser::make_browser_platform(std::move(options));
  if (!platform) ADD_FAILURE() << platform.error().message;
  return platform ? std::move(*platform) : nullptr;
}

std::string identifier(const char* tag) {
  // The process id keeps two test runs on one machine from taking each other for the same program.
  return std::string("com.example.vortiq-browser-") + tag + "-" + std::to_string(::getpid());
}

// Walks one session from the printed address to the closed window, so the steps build on each
// other: the token is tried on the socket before it is spent, its cookie and key then serve the
// tables of requests, and the secondary window is asked for before it opens, while it is open and
// after it has closed.
TEST(BrowserMode, RequestsNeedTheTokenTheProgramsHostAndNoForeignOrigin) {
  TestProgram program;
  TempDir outside("outside");
  // The same picture lies inside and outside the data folder, so a different answer for the two
  // can come only from where they lie.
  std::ofstream(program.data.path / "pic.png", std::ios::binary) << kPixelPng;
  std::ofstream(outside.path / "pic.png", std::ios::binary) << kPixelPng;
  Announced announced;
  auto platform = browser_platform(announced);
  ASSERT_TRUE(platform);
  Driver driver;
  // The driver reads the main window's address as its first step, so that address has to be
  // announced before setup is called.
  auto callbacks = program.callbacks([&](App& app) {
    program.events.record(app, "notification::notify");
    driver.thread = std::thread([&] {
      const std::string address = announced.of("main");
      ASSERT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
      ASSERT_TRUE(address.ends_with("/?token=" + token_of(address))) << address;
      EXPECT_GE(token_of(address).size(), 32u) << "at least 128 bits of token";
      const int port = port_of(address);
      const std::string host = host_of(port);
      const std::string token = token_of(address);
      const std::string cookie_name = "vortiq-" + std::to_string(port);

      // The token opens a page, not the socket, and such a try does not spend it.
      EXPECT_EQ(http_get(port, "/__vortiq/ws?window=main&token=" + token, upgrade_with({host})).status, 403);

      // The printed address trades its token for a session cookie and a page key, and sends the browser on
      // without it.
      auto first = http_get(port, "/?token=" + token + "&x=1", {host});
      EXPECT_EQ(first.status, 303);
      const std::string key = page_key(first);
      // The other parameter survives while the token is gone. The key travels in the fragment,
      // which a browser keeps to itself and does not send with its requests.
      EXPECT_EQ(first.header("Location"), "/?x=1#vortiq-key=" + key);
      EXPECT_GE(key.size(), 32u) << "at least 128 bits of key";
      const std::string set_cookie = first.header("Set-Cookie");
      for (const char* attribute : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
        EXPECT_NE(set_cookie.find(attribute), std::string::npos) << set_cookie;
      }
      ASSERT_TRUE(set_cookie.starts_with(cookie_name + "=")) << set_cookie;
      // With "vortiq-8200=abc; Path=/" the name has 11 characters, so the value starts at 12; the
      // semicolon is at 15, and 15 - 11 - 1 gives the 3 characters of "abc".
      const std::string session =
          set_cookie.substr(cookie_name.size() + 1, set_cookie.find(';') - cookie_name.size() - 1);
      EXPECT_GE(session.size(), 32u) << "at least 128 bits of session";
      EXPECT_NE(session, token);
      EXPECT_NE(session, key);
      // A foreign cookie comes first, so the server has to pick its own out of several.
      const std::string cookie = "Cookie: other=1; " + cookie_name + "=" + session;

      auto page = http_get(port, "/", {host, cookie});
      EXPECT_EQ(page.status, 200);
      // The bridge script has to come before the page's scripts, because they read
      // window.__VORTIQ__ as soon as they run.
      EXPECT_NE(page.body.find("<head><script src=\"/__vortiq/bridge.js?window=main\"></script>"),
                std::string::npos)
          << page.body;
      const std::string policy = page.header("Content-Security-Policy");
      // The page's own policy would block its WebSocket, so the server's address has to be added
      // to the connect-src the test policy already has.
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
      // Escaping the slashes is enough here, since the temporary paths hold letters, digits, dots
      // and hyphens besides them.
      const auto encoded = [](const fs::path& path) {
        std::string out;
        for (char c : path.string()) out += c == '/' ? std::string("%2F") : std::string(1, c);
        return out;
      };
      // The token is spent by now, so the accepted rows rest on the cookie, and for files on the
      // key as well. Compare a refused row with the accepted one nearest to it to see what it
      // lacks: the picture inside the data folder needs both cookie and key, while the one outside
      // is refused even with both.
      const Case cases[] = {
          {"/", {host}, 403},  // no token
          {"/assets/test.js", {host}, 403},
          {"/?token=" + std::string(64, '0'), {host}, 403},                    // a wrong one
          {"/", {"Host: evil.example:" + std::to_string(port), cookie}, 403},  // rebinding
          {"/", {"Host: 127.0.0.1:1", cookie}, 403},
          {"/", {host, cookie, "Origin: http://evil.example"}, 403},
          {"/", {host, cookie, "Origin: null"}, 403},
          {"/", {host, cookie, "Origin: http://127.0.0.1:" + std::to_string(port)}, 200},
          {"/", {"Host: localhost:" + std::to_string(port), cookie}, 200},
          {"/assets/test.js", {host, cookie}, 200},
          {"/secondary.html?window=secondary", {host, cookie}, 404},  // not open yet
          {"/__vortiq/bridge.js?window=main", {host, cookie}, 200},
          {asset + encoded(program.data.path / "pic.png") + "?key=" + key, {host, cookie}, 200},
          {asset + encoded(program.data.path / "pic.png"), {host, cookie}, 403},  // the cookie alone
          {asset + encoded(program.data.path / "pic.png") + "?key=" + session, {host, cookie}, 403},
          {asset + encoded(outside.path / "pic.png") + "?key=" + key, {host, cookie}, 403},
          {"/__vortiq/ws?window=main&key=" + key,
           {host, cookie, "Origin: http://127.0.0.1:" + std::to_string(port)},
           400},                                                       // not an upgrade
          {"/?token=" + token, {host}, 403},                           // the token again
          {"/", {host, "Cookie: " + cookie_name + "=" + token}, 403},  // the token as the cookie
          {"/", {host, "Cookie: " + cookie_name + "=" + std::string(64, '0')}, 403},  // a forged session
          {"/", {host, "Cookie: " + cookie_name + "=" + session.substr(1)}, 403},
          {"/", {host, "Cookie: vortiq-1=" + session}, 403},   // another server's cookie
          {"/?token=" + token + "&x=2", {host, cookie}, 303},  // a spent address with the session goes on
      };
      for (const auto& c : cases) {
        EXPECT_EQ(http_get(port, c.target, c.headers).status, c.status) << c.target << " " << c.headers[0];
      }
      // The session is a good one, so the 405 is due to the method.
      EXPECT_EQ(http_get(port, "/", {host, cookie}, "POST").status, 405);
      // The address carries no fragment this time: a spent token yields no second page key, just
      // the address without it.
      EXPECT_EQ(http_get(port, "/?token=" + token + "&x=2", {host, cookie}).header("Location"), "/?x=2");

      // The bridge's socket: only with the session, the page's key and the page's own origin. Every other
      // server of this host gets the cookie from the browser; with it alone the socket stays shut.
      const std::string own = "Origin: http://127.0.0.1:" + std::to_string(port);
      const std::string with_key = "/__vortiq/ws?window=main&key=" + key;
      // An accepted row has the cookie, the key and an Origin that agrees with its Host, under
      // either name of the loopback address. The refused socket rows lack one of these or put
      // another secret in its place.
      const Case sockets[] = {
          {with_key, {host, cookie, own}, 101},
          {with_key,
           {"Host: localhost:" + std::to_string(port), cookie,
            "Origin: http://localhost:" + std::to_string(port)},
           101},
          {"/__vortiq/ws?window=main", {host, cookie, own}, 403},  // the cookie alone
          {"/__vortiq/ws?window=main", {host, cookie}, 403},
          {with_key, {host, cookie}, 403},                                   // no page opened it
          {with_key, {host, cookie, "Origin: http://127.0.0.1:9999"}, 403},  // another server's page
          {with_key, {host, own}, 403},
          {"/__vortiq/ws?window=main&key=" + session, {host, cookie, own}, 403},
          {"/__vortiq/ws?window=main&key=" + token, {host, cookie, own}, 403},
          {with_key, {host, "Cookie: " + cookie_name + "=" + token, own}, 403},
          {with_key, {host, "Cookie: " + cookie_name + "=" + std::string(64, 'f'), own}, 403},
          {"/__vortiq/bridge.js?window=main", {host}, 403},
      };
      for (const auto& c : sockets) {
        EXPECT_EQ(http_get(port, c.target, upgrade_with(c.headers)).status, c.status)
            << c.target << " " << c.headers.back();
      }
      EXPECT_EQ(
          http_get(port, asset + encoded(program.data.path / "pic.png") + "?key=" + key, {host, cookie}).body,
          kPixelPng);
      EXPECT_EQ(http_get(port, "/__vortiq/bridge.js?window=main", {host, cookie}).body.find(key),
                std::string::npos)
          << "what the cookie alone fetches holds no key";

      // A later window has its own address; the live site cannot be shown at all.
      auto secondary = app.create_window(WindowOptions{app.context().windows[1], {}, {}, {}});
      ASSERT_TRUE(secondary);
      const std::string secondary_address = announced.of("secondary");
      EXPECT_TRUE(secondary_address.starts_with("http://127.0.0.1:" + std::to_string(port) +
                                                "/secondary.html?window=secondary&token="))
          << secondary_address;
      EXPECT_NE(token_of(secondary_address), token) << "each address has a token of its own";
      // The cookie from the main window's address admits this page too, so a session belongs to
      // the server and not to one window.
      EXPECT_EQ(http_get(port, "/secondary.html?window=secondary", {host, cookie}).status, 200);
      expect_good_once(port, secondary_address);
      WindowOptions live;
      live.entry = window_entry("service-browser", "Live", "https://live.example/@someone/live", false);
      EXPECT_FALSE(app.create_window(live));
      EXPECT_EQ(app.pick_file({}), std::nullopt) << "no dialog exists: answered as cancelled";
      EXPECT_EQ(app.platform().save_file({}), std::nullopt);
      // The pages say why (the import and export commands that asked print nothing of their own there).
      for (std::size_t nth : {0u, 1u}) {
        // The file picker and the save dialog each leave one notification, told apart by the order
        // in which they were asked for.
        const auto told = program.events.wait_for("notification::notify", nth, 10);
        if (!told) {
          ADD_FAILURE() << "no notification for dialog " << nth;
          continue;
        }
        EXPECT_TRUE(
            told->payload[0].get<std::string>().starts_with("Não foi possível abrir a janela de arquivos"))
            << told->payload;
        EXPECT_EQ(told->payload[1]["type"], "warning");
      }

      EXPECT_TRUE((*secondary)->close());
      EXPECT_EQ(app.get_window("secondary"), nullptr);
      EXPECT_EQ(http_get(port, "/secondary.html?window=secondary", {host, cookie}).status, 404);
      // Closing the main window destroys it, and the run event handler of TestProgram then exits
      // with 0, which lets run() below return.
      EXPECT_TRUE(app.get_window("main")->close());
    });
  });
  callbacks.backend_routed_events.insert("notification::notify");
  App app(test_context(identifier("http")), *platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
  using Kind = WindowEventKind;
  // A closed window is first asked and then destroyed, and the secondary one was closed first. The
  // window for the live site was refused and appears nowhere in the list.
  const std::vector<std::pair<std::string, Kind>> expected{{"secondary", Kind::CloseRequested},
                                                           {"secondary", Kind::Destroyed},
                                                           {"main", Kind::CloseRequested},
                                                           {"main", Kind::Destroyed}};
  EXPECT_EQ(program.window_events(), expected);
}

// Runs a Node script that drives Chromium to the printed address, while the driver thread plays
// the back end: it waits for the page's hello, sends a reply naming two pictures and checks what
// the page saw of them. The script has checks of its own, which count through its exit code.
TEST(BrowserMode, ChromiumOpensThePrintedAddressAndTheBridgeRoundTrips) {
  const fs::path script = fs::path(VORTIQ_SOURCE_DIR) / "tests/e2e/browser_mode.mjs";
  ASSERT_TRUE(fs::exists(fs::path(VORTIQ_SOURCE_DIR) / "tests/e2e/node_modules/playwright-core"))
      << "the e2e packages are missing: run scripts/install-deps";
  TestProgram program;
  TempDir outside("outside");
  std::ofstream(program.data.path / "pic.png", std::ios::binary) << kPixelPng;
  std::ofstream(outside.path / "pic.png", std::ios::binary) << kPixelPng;
  Announced announced;
  auto platform = browser_platform(announced, false);
  ASSERT_TRUE(platform);
  Driver driver;
  App app(test_context(identifier("chromium")), *platform, program.callbacks([&](App& app) {
    for (const char* name : {"test::hello", "test::got-reply", "test::failed"})
      program.events.record(app, name);
    driver.thread = std::thread([&] {
      // posix_spawnp takes pointers to writable characters, so the arguments are strings of their
      // own that live until the process has started.
      std::string node = "node", path = script.string(), address = announced.of("main");
      char* argv[] = {node.data(), path.data(), address.data(), nullptr};
      pid_t browser = 0;
      ASSERT_EQ(posix_spawnp(&browser, "node", nullptr, nullptr, argv, environ), 0);
      // A failed run kills the script first, because waiting for one that still expects something
      // from the page could last for ever. A good run waits for it to finish before the app exits,
      // so the server is there for the script's last checks.
      const auto end = [&](int code) {
        if (code != 0) ::kill(browser, SIGKILL);
        int status = 0;
        ::waitpid(browser, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the Chromium checks failed (see above)";
        app.exit(code);
      };
      auto hello = program.events.wait_for("test::hello");
      if (!hello) {
        ADD_FAILURE() << "no hello from the page";
        return end(99);
      }
      EXPECT_EQ(hello->source, "main");
      // The page sent 41, and the handler in TestProgram adds 1.
      EXPECT_EQ(hello->payload["answer"], 42);
      EXPECT_EQ(hello->payload["refused"], "Command test_missing not found");
      EXPECT_EQ(hello->payload["transport"], "websocket");
      EXPECT_EQ(hello->payload["inline"], false);
      EXPECT_EQ(hello->payload["evalBlocked"], true);
      // The page turns both paths into asset addresses and tries to load them. Its answer repeats
      // this object, which shows that the payload crossed the bridge unchanged in both directions.
      nlohmann::json reply{{"n", 7},
                           {"images",
                            {{"inside", (program.data.path / "pic.png").string()},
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

// An empty value counts as unset, and 0 lets the system choose a port. 65536 is one more than 16
// bits hold, and "80x" and " 80" show that the whole text must be a number, which a plain atoi
// would not notice.
TEST(BrowserMode, PortComesFromTheEnvironmentOrIsEphemeral) {
  struct Case {
    const char* value;
    bool ok;
    int port;
  };
  const Case cases[] = {{nullptr, true, 0},  {"", true, 0},     {"8200", true, 8200}, {"0", true, 0},
                        {"65536", false, 0}, {"80x", false, 0}, {"-1", false, 0},     {" 80", false, 0}};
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
}

// The holder stays alive to the end and keeps its port taken. Making the second platform still
// succeeds; the clash shows in app.run(), which has to fail before setup and name the address on
// standard error.
TEST(BrowserMode, APortInUseIsAnErrorAtStartNotASilentSecondServer) {
  auto holder = platform::browser::PageServer::start(0);
  ASSERT_TRUE(holder);
  const int port = (*holder)->port();
  TestProgram program;
  Announced announced;
  BrowserOptions taken = announced.options();
  taken.port = static_cast<std::uint16_t>(port);
  auto platform = platform::browser::make_browser_platform(taken);
  ASSERT_TRUE(platform);
  App app(test_context(identifier("taken")), **platform,
          program.callbacks([](App&) { ADD_FAILURE() << "set up"; }));
  ::vortiq::testing::capture_stderr();
  const int code = app.run();
  const std::string said = ::vortiq::testing::captured_stderr();
  EXPECT_NE(code, 0);
  EXPECT_NE(said.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << said;
  EXPECT_EQ(announced.of("main"), "") << "no address to a server that is not there";
}

// Before the server serves pages every admitted request is answered 503, which tells an admitted token
// from a refused one without spending it.
TEST(BrowserMode, ATokenIsGoodOnlyForItsLifetimeAndOnlyForItsServer) {
  using platform::browser::PageServer;
  auto lasting = PageServer::start(0);
  // With a lifetime of zero seconds a token has expired as soon as it is issued.
  auto expired = PageServer::start(0, std::chrono::seconds(0));
  ASSERT_TRUE(lasting && expired);
  const int lasting_port = (*lasting)->port(), expired_port = (*expired)->port();
  const std::string lasting_token = (*lasting)->issue_token();
  const std::string expired_token = (*expired)->issue_token();
  // Issuing another token does not void the first, which the table below still expects to be
  // admitted.
  EXPECT_NE(lasting_token, (*lasting)->issue_token()) << "every token is new";
  struct Case {
    int port;
    std::string token;
    int status;
  };
  // The first row is repeated to show that a 503 leaves the token unspent. The two crossed rows
  // swap the servers' tokens, and substr(0, 63) leaves off the end of the token.
  const Case cases[] = {
      {lasting_port, lasting_token, 503},
      {lasting_port, lasting_token, 503},  // not spent by a request that was not served
      {expired_port, expired_token, 403},
      {lasting_port, expired_token, 403},
      {expired_port, lasting_token, 403},
      {lasting_port, lasting_token.substr(0, 63), 403},
      {lasting_port, "", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http_get(c.port, "/?token=" + c.token, {host_of(c.port)}).status, c.status)
        << c.port << " " << c.token;
  }
}

// Descriptors taken until the process has none left; given back (and the limit restored) when it goes.
class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // A lower soft limit keeps the filling short whatever the system's limit is.
    int highest = 0;
    // Listing the folder opens a descriptor itself and may raise the result a little, which does
    // no harm.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    rlimit lowered = saved_;
    // The limit is one more than the highest number allowed: with 12 as the highest in use it
    // becomes 76, so numbers up to 75 can be taken. The smaller of the two values is used so that
    // the limit is not raised.
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highest) + 64);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    // dup gives the lowest free number, so gaps below the highest one are filled as well.
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    // errno still belongs to the dup that ended the loop; a call in between could change it.
    // EMFILE means that the limit was reached, and not that dup failed for another reason.
    full_ = errno == EMFILE;
  }
  ~FullDescriptorTable() { release(); }
  bool full() const { return full_; }
  // The list is emptied after closing, so the destructor can call this again after a test has done
  // so without closing numbers that others may have been given since.
  void release() {
    for (int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
  bool full_ = false;
};

// Counts user and system time of the whole process with all its threads, so the work of the
// server's accept loop is included.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A connection that waits in the backlog while the process has no descriptor for it: the accept loop
// tries again now and then, not all the time, and serves it once descriptors are free again.
TEST(BrowserMode, AFullDescriptorTableDoesNotSpinTheAcceptLoop) {
  auto server = platform::browser::PageServer::start(0);
  ASSERT_TRUE(server);
  const int port = (*server)->port();
  // The client's socket is made before the table is filled, because no descriptor could be had for
  // it afterwards. Connecting needs no new one: the kernel completes the connection and lets it
  // wait in the backlog.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  FullDescriptorTable table;
  ASSERT_TRUE(table.full());
  ASSERT_TRUE(connect_loopback(client, port));
  const double before = cpu_seconds();
  // A loop that retried without pause would use close to one CPU second here, well over the 0.5
  // allowed; the sleeping test thread adds almost nothing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = cpu_seconds() - before;
  EXPECT_LT(used, 0.5) << "CPU seconds used in one second while the connection waited";
  table.release();
  // The request has no token, so 403 is the right answer; what counts is that there is one.
  EXPECT_EQ(exchange(client, "/", {host_of(port)}).status, 403) << "the waiting connection is served";
}

// Started by the test below as a second process: a later start of the same program in browser mode.
TEST(BrowserModeChild, DISABLED_LaterStart) {
  // The parent hands over the identifier of the running instance; under another one this process
  // would be a first start. A normal test run skips this case because of the DISABLED_ prefix.
  const char* id = std::getenv("VORTIQ_TEST_INSTANCE_ID");
  ASSERT_NE(id, nullptr);
  auto options = platform::browser::options_from_environment();
  ASSERT_TRUE(options);
  auto platform = platform::browser::make_browser_platform(*options);
  ASSERT_TRUE(platform);
  AppCallbacks callbacks;
  // run() is expected to find the first instance, leave the work to it and return 0 without
  // calling setup.
  callbacks.setup = [](App&) { ADD_FAILURE() << "a later start sets nothing up"; };
  App app(test_context(id), **platform, std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
}

struct ChildOutput {
  // Stays -1 when the process could not be started or was ended by a signal, so it does not look
  // like an exit with 0.
  int status = -1;
  std::string out, err;
};

// Runs this test program's later start, with the first instance's port fixed for it as well.
ChildOutput later_start(const std::string& id, int port) {
  ::setenv("VORTIQ_TEST_INSTANCE_ID", id.c_str(), 1);
  ::setenv("VORTIQ_BROWSER_PORT", std::to_string(port).c_str(), 1);
  // Resolves the link to the test program's own path, so the same binary runs again whatever name
  // it was called by.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=BrowserModeChild.DISABLED_LaterStart";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  int out[2], err[2];
  ChildOutput child;
  if (::pipe(out) != 0 || ::pipe(err) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output and error become the write ends of the pipes, while the read ends,
  // which belong to the parent, are closed in the child.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = 0;
  // The child gets a copy of the environment as it is now, including the data and runtime folders
  // that TestProgram set, so it looks in the same places as the first instance. The port variable
  // can therefore be removed again right after.
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::unsetenv("VORTIQ_BROWSER_PORT");
  ::close(out[1]);
  ::close(err[1]);
  // Both pipes are read at the same time: a child that filled one while the parent waited on the
  // other would block, and so would the parent. The loops end once no write end is open, for which
  // the parent had to close its own copies above.
  std::thread err_reader([&] {
    char buffer[4096];
    for (ssize_t got; (got = ::read(err[0], buffer, sizeof buffer)) > 0;)
      child.err.append(buffer, static_cast<std::size_t>(got));
  });
  char buffer[4096];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
    child.out.append(buffer, static_cast<std::size_t>(got));
  err_reader.join();
  ::close(out[0]);
  ::close(err[0]);
  // A failed start is looked at only here, after the pipes are closed. Without a child the reads
  // end at once, so nothing hangs on the way.
  if (spawned != 0) return child;
  int status = 0;
  ::waitpid(pid, &status, 0);
  child.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return child;
}

std::string printed_main_address(const std::string& out) {
  const std::string mark = "vortiq: open ";
  for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) {
    // The mark counts only at the start of a line, so the same words inside another message are
    // skipped.
    if (at != 0 && out[at - 1] != '\n') continue;
    const auto end = out.find('\n', at);
    const std::string line =
        out.substr(at + mark.size(), end == std::string::npos ? end : end - at - mark.size());
    if (line.find(' ') == std::string::npos) return line;
  }
  return {};
}

TEST(BrowserMode, ALaterStartPrintsAFreshAddressThatWorksOnce) {
  TestProgram program;
  Announced announced;
  auto platform = browser_platform(announced);
  ASSERT_TRUE(platform);
  Driver driver;
  const std::string id = identifier("later");
  App app(test_context(id), *platform, program.callbacks([&](App& app) {
    driver.thread = std::thread([&] {
      const std::string first_address = announced.of("main");
      const int port = port_of(first_address);
      // The first address is used up before the later starts, so the new ones have to work on a
      // server whose first token is already spent.
      expect_good_once(port, first_address);

      std::vector<std::string> later_addresses;
      for (int start = 0; start < 2; ++start) {
        const ChildOutput later = later_start(id, port);
        EXPECT_EQ(later.status, 0) << later.out << later.err;
        EXPECT_NE(later.err.find("Vortiq is already running: open the address above"), std::string::npos)
            << later.err;
        const std::string address = printed_main_address(later.out);
        ASSERT_TRUE(address.starts_with("http://127.0.0.1:" + std::to_string(port) + "/?token="))
            << later.out;
        later_addresses.push_back(address);
      }
      EXPECT_NE(later_addresses[0], later_addresses[1]);
      EXPECT_NE(token_of(later_addresses[0]), token_of(first_address));
      // Both later addresses are tried only now, which also shows that the second start did not
      // void the address printed by the first.
      for (const auto& address : later_addresses) expect_good_once(port, address);
      EXPECT_TRUE(app.get_window("main")->close());
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

TEST(BrowserMode, TheBridgeTagGoesFirstIntoTheHead) {
  using platform::browser::insert_into_head;
  const std::string tag = "<script src=\"/b.js\"></script>";
  struct Case {
    std::string html;
    std::string expected;
  };
  // The tag follows the whole opening tag, attributes included and in either case. <header> must
  // not be taken for <head>; without a head the tag goes after the doctype, because anything but a
  // comment before it would put the page into quirks mode. With neither, the tag comes first.
  const Case cases[] = {
      {"<!doctype html><html><head><title>t</title></head></html>",
       "<!doctype html><html><head>" + tag + "<title>t</title></head></html>"},
      {"<HTML><HEAD lang=\"en\"><script src=x></script>",
       "<HTML><HEAD lang=\"en\">" + tag + "<script src=x></script>"},
      {"<!DOCTYPE html><header>no head</header>", "<!DOCTYPE html>" + tag + "<header>no head</header>"},
      {"<p>bare", tag + "<p>bare"},
  };
  for (const auto& c : cases) EXPECT_EQ(insert_into_head(c.html, tag), c.expected);
}

// A page whose socket is open on the page server: the session the server hands over, and the client end.
struct OpenPage {
  std::unique_ptr<platform::browser::PageServer> server;
  std::shared_ptr<platform::browser::PageSession> session;
  int socket = -1;
  // The client end is closed first; the members then go in reverse order, the session before the
  // server it came from.
  ~OpenPage() {
    if (socket >= 0) ::close(socket);
  }
};

// Takes the page by reference because the ASSERT macros need a function that returns nothing. A
// failed one leaves just this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void open_page(OpenPage& page, bool messages_as_json_arrays = false) {
  auto started = platform::browser::PageServer::start(0);
  ASSERT_TRUE(started) << started.error().message;
  page.server = std::move(*started);
  // A callback kept in a std::function must be copyable and a promise is not, so it is shared. It
  // can be fulfilled once, which allows for one socket per page.
  auto opened = std::make_shared<std::promise<std::shared_ptr<platform::browser::PageSession>>>();
  auto session = opened->get_future();
  platform::browser::PageContent content;
  content.messages_as_json_arrays = messages_as_json_arrays;
  content.window_exists = [](std::string_view label) { return label == "main"; };
  content.opened = [opened](const std::string&, std::shared_ptr<platform::browser::PageSession> session) {
    opened->set_value(std::move(session));
  };
  // Has to come before the token is used: until the server has content, it answers an admitted
  // token with 503 instead of the redirect.
  page.server->serve(std::move(content));
  const int port = page.server->port();
  const std::string host = host_of(port);
  auto granted = http_get(port, "/?token=" + page.server->issue_token(), {host});
  ASSERT_EQ(granted.status, 303);
  page.socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(connect_loopback(page.socket, port));
  // Written out by hand because exchange closes its socket, and this one has to stay open for the
  // test.
  std::string request = "GET /__vortiq/ws?window=main&key=" + page_key(granted) + " HTTP/1.1\r\n" + host +
                        "\r\n" + session_cookie(granted) +
                        "\r\nOrigin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& header : kUpgrade) request += header + "\r\n";
  request += "\r\n";
  ASSERT_EQ(::send(page.socket, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // Read byte by byte, so that the first frame, which may follow the head directly, stays in the
  // socket for the test.
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::recv(page.socket, &c, 1, 0) == 1) head.push_back(c);
  ASSERT_TRUE(head.starts_with("HTTP/1.1 101 ")) << head;
  // The answer can reach the client before the server has called opened, so the session is waited
  // for, within a limit.
  ASSERT_EQ(session.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  page.session = session.get();
}

// A page that stops reading is let go once what waits for it passes the bound: its connection ends,
// and the message being written when that happens stays whole until its write ends.
TEST(PageServer, APageThatStopsReadingIsLetGoOnceTooMuchWaitsForIt) {
  OpenPage page;
  ASSERT_NO_FATAL_FAILURE(open_page(page));
  const std::string message(1u << 20, 'x');
  // 300 messages of 1 MiB exceed the bound by 44 MiB, which leaves room for what the kernel's
  // buffers take off the queue.
  for (int sent = 0; sent < 300; ++sent) page.session->send(message);  // past the 256 MiB bound
  // Read now: what the kernel holds comes, then the end of the connection, not a wait for more.
  char buffer[65536];
  ssize_t got = 0;
  while ((got = ::recv(page.socket, buffer, sizeof buffer, 0)) > 0) {
  }
  // EAGAIN comes from the 20 second receive timeout and means that the connection was still open.
  // An orderly end and a reset are both accepted.
  EXPECT_FALSE(got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << "the page's connection was kept open";
}

// recv may return less than asked for, so it is repeated until the size is reached. The end of the
// connection, an error or the timeout gives false; a size of 0 succeeds without reading, as an
// empty payload needs.
bool receive_exactly(int socket, char* into, std::size_t size) {
  for (std::size_t at = 0; at < size;) {
    const ssize_t got = ::recv(socket, into + at, size - at, 0);
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

// The payload of the next frame from the server (unmasked); "(not text)" for another kind.
std::string next_text_frame(int socket) {
  unsigned char head[2];
  if (!receive_exactly(socket, reinterpret_cast<char*>(head), 2)) return "(no frame)";
  // The low 7 bits hold the size up to 125; 126 says that it follows in two bytes and 127 in
  // eight, highest byte first. The bytes 01 00 give 1, then (1 << 8) | 0 = 256.
  std::uint64_t size = head[1] & 0x7f;
  if (size >= 126) {
    unsigned char extended[8];
    const std::size_t bytes = size == 126 ? 2 : 8;
    if (!receive_exactly(socket, reinterpret_cast<char*>(extended), bytes)) return "(no frame)";
    size = 0;
    for (std::size_t i = 0; i < bytes; ++i) size = (size << 8) | extended[i];
  }
  std::string payload(size, '\0');
  if (!receive_exactly(socket, payload.data(), payload.size())) return "(no frame)";
  // The low four bits are the kind of frame, and 1 is text. The payload has been read for other
  // kinds too, so the next call starts at a frame's beginning.
  return (head[0] & 0x0f) == 0x1 ? payload : "(not text)";
}

// Where the content asks for it, the messages that wait for a page together go as one text frame holding
// their array, in order; one alone goes as it is.
TEST(PageServer, MessagesThatWaitTogetherGoAsOneArrayFrame) {
  OpenPage page;
  ASSERT_NO_FATAL_FAILURE(open_page(page, true));
  // More than the socket's buffers hold: the small ones wait until the page reads it.
  const std::string big = "\"" + std::string(32u << 20, 'x') + "\"";
  page.session->send(big);
  for (int i = 0; i < 3; ++i) page.session->send(R"({"n":)" + std::to_string(i) + "}");
  // EXPECT_TRUE instead of EXPECT_EQ keeps 32 MiB of text out of the output when the comparison
  // fails.
  EXPECT_TRUE(next_text_frame(page.socket) == big);
  EXPECT_EQ(next_text_frame(page.socket), R"([{"n":0},{"n":1},{"n":2}])");
  // Nothing else is waiting by now, so the message goes bare and not as an array of one.
  page.session->send(R"({"n":3})");
  EXPECT_EQ(next_text_frame(page.socket), R"({"n":3})");
}

// A burst both ways between the page server and a real WebSocket client (npm `ws`): every message whole
// and in order, with sizes on each side of the frame-length steps; a ping answered; the close after the
// last message, with its code and reason.
TEST(PageServer, ABurstArrivesWholeAndInOrderBothWaysAndTheCloseComesLast) {
  constexpr int kCount = 64;
  constexpr std::array<std::size_t, 8> kSizes{0, 1, 124, 125, 126, 65535, 65536, 300000};
  // Message 9 from the page is "page9:j": 9 % 8 picks size 1 and 'a' + 9 is j. The client has to
  // build its texts by the same rule. Since number, size and letter change from one message to the
  // next, a lost, swapped or mixed-up one shows.
  const auto message = [&](std::string_view from, int i) {
    return std::string(from) + std::to_string(i) + ":" +
           std::string(kSizes[i % kSizes.size()], static_cast<char>('a' + i % 26));
  };
  struct Page {
    std::mutex mutex;
    std::condition_variable arrived;
    std::shared_ptr<platform::browser::PageSession> session;
    std::vector<std::string> messages;
  };
  // Shared with the server's callbacks, so it lives for as long as one of them can still run.
  auto page = std::make_shared<Page>();
  auto started = platform::browser::PageServer::start(0);
  ASSERT_TRUE(started) << started.error().message;
  auto server = std::move(*started);
  platform::browser::PageContent content;
  content.window_exists = [](std::string_view label) { return label == "main"; };
  content.opened = [page](const std::string&, std::shared_ptr<platform::browser::PageSession> session) {
    std::lock_guard lock(page->mutex);
    page->session = std::move(session);
  };
  content.message = [page](const std::string&, platform::browser::SessionId, platform::browser::Frame frame,
                           std::string text) {
    std::lock_guard lock(page->mutex);
    page->messages.push_back(frame == platform::browser::Frame::text ? std::move(text) : "(binary)");
    page->arrived.notify_all();
  };
  server->serve(std::move(content));
  const int port = server->port();
  const auto granted = http_get(port, "/?token=" + server->issue_token(), {host_of(port)});
  ASSERT_EQ(granted.status, 303);
  // The client wants the bare cookie, so the header's name is cut off.
  const std::string cookie = session_cookie(granted).substr(std::string_view("Cookie: ").size());
  auto peer = NodePeer::script("peers/page_socket.js",
                               {std::to_string(port), page_key(granted), cookie, std::to_string(kCount)});
  std::shared_ptr<platform::browser::PageSession> session;
  {
    std::unique_lock lock(page->mutex);
    // The whole burst from the page is awaited before the program sends its own. The wait releases
    // the mutex, which the message callback needs in order to add to the list.
    ASSERT_TRUE(page->arrived.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return page->messages.size() >= kCount; }))
        << page->messages.size() << " of the page's messages came";
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(page->messages[i] == message("page", i))
          << "the page's message " << i << " came as " << page->messages[i].size() << " bytes";
    }
    // Copied under the lock, because the opened callback writes it on the server's side.
    session = page->session;
  }
  ASSERT_TRUE(session);
  for (int i = 0; i < kCount; ++i) session->send(message("program", i));
  // Closing follows the sends at once, while messages may still be waiting; they have to go out
  // before the close does.
  session->close(platform::browser::CloseReason::replaced);
  // The client checks what it received and reports the verdict; on failure the whole report is
  // printed.
  const auto result = peer->next("result", std::chrono::seconds(60));
  ASSERT_TRUE(result) << "the client gave no result";
  EXPECT_TRUE(result->value("ok", false)) << result->dump();
}

}  // namespace
}  // namespace vortiq::testing
