// The static server against real files in a temporary folder, through a raw loopback client.
#include "vortiq/servers/web/server.hpp"
#include "output_capture.hpp"
#include "vortiq/servers/web/http_date.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace vortiq::servers::web {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// A parsed response. status stays 0 when no complete head arrived, so a dropped connection fails a
// status check instead of throwing.
struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  // Names are compared without case, and the four-iterator std::equal also requires equal lengths.
  // The first match wins; a missing header and an empty one both give "", and has() tells them
  // apart.
  std::string header(std::string_view name) const {
    for (auto& [k, v] : headers)
      if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    return "";
  }
  bool has(std::string_view name) const {
    for (auto& [k, v] : headers)
      if (std::equal(k.begin(), k.end(), name.begin(), name.end(),
                     [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return true;
    return false;
  }
};

// Sends the request text as is (so malformed targets reach the server) and reads to EOF.
Answer raw(std::uint16_t port, const std::string& request_line, const std::string& extra = "") {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // A Host header naming the real port is added unless the caller's extra text brings its own, so
  // the host test can send others.
  const std::string host =
      extra.find("Host:") == std::string::npos ? "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" : "";
  // Connection: close asks the server to end the connection after the answer; without it the read
  // to end-of-file below could wait on a kept-alive socket.
  const std::string text = request_line + "\r\n" + host + "Connection: close\r\n" + extra + "\r\n";
  asio::write(s, asio::buffer(text));
  std::string data;
  boost::system::error_code ec;
  asio::read(s, asio::dynamic_buffer(data), ec);
  Answer a;
  const auto head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return a;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.1 200 OK" the code starts at index 9, after the eight characters of the version and
  // a space.
  a.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    a.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  a.body = data.substr(head_end + 4);
  return a;
}

// Builds a fresh folder tree with two served folders and a secret.txt beside them, outside the
// routes, then starts the server on a free port. If start fails, the fatal assertion in SetUp
// keeps the test body from running.
class StaticServer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("vortiq-web-" + std::to_string(std::random_device{}()));
    fs::create_directories(root / "widgets" / "sub");
    fs::create_directories(root / "assets");
    write(root / "widgets" / "index.html", "<html>overlay</html>");
    write(root / "widgets" / "app.js", "console.log(1)");
    write(root / "widgets" / "sub" / "index.html", "sub");
    write(root / "assets" / digest, big);
    write(root / "secret.txt", "secret");
    Config config;
    config.port = 0;
    // "integrations" points to a folder that is not created, so requests under it must give 404.
    config.routes = {
        {"widgets", root / "widgets"}, {"assets", root / "assets"}, {"integrations", root / "missing"}};
    server = std::make_unique<Server>(runtime.io(), runtime.blocking_pool(), config);
    ASSERT_FALSE(server->start());
    port = server->port();
  }
  void TearDown() override {
    // The server goes before its files are deleted, and while runtime, declared ahead of it, still
    // exists.
    server.reset();
    fs::remove_all(root);
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  Answer get(const std::string& target, const std::string& extra = "") {
    return raw(port, "GET " + target + " HTTP/1.1", extra);
  }

  rt::Runtime runtime{rt::Runtime::Options{2, 2}};
  fs::path root;
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  const std::string digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // 307207 bytes of a repeating alphabet. The period of 26 divides no power of two, so chunks of
  // such a size that were swapped or repeated would show in the comparison.
  const std::string big = [] {
    std::string s(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
  }();
};

TEST_F(StaticServer, ServesFilesWithTheHeadersInOrder) {
  const auto a = get("/widgets/index.html?screen=2");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "<html>overlay</html>");
  EXPECT_EQ(a.header("Content-Type"), "text/html");
  EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(a.has("Last-Modified"));
  ASSERT_GE(a.headers.size(), 3u);
  const auto n = a.headers.size();
  EXPECT_EQ(a.headers[n - 3],
            (std::pair<std::string, std::string>{
                "Cache-Control", "no-store, no-cache, must-revalidate, proxy-revalidate, max-age=0"}));
  EXPECT_EQ(a.headers[n - 2], (std::pair<std::string, std::string>{"Pragma", "no-cache"}));
  EXPECT_EQ(a.headers[n - 1], (std::pair<std::string, std::string>{"Expires", "0"}));

  EXPECT_EQ(get("/widgets/").body, "<html>overlay</html>");
  EXPECT_EQ(get("/widgets/app.js").header("Content-Type"), "text/javascript");
  // A folder without its trailing slash is redirected, with the slash put before the query, so
  // that relative links in its index page resolve inside the folder.
  const auto folder = get("/widgets/sub?x=1");
  EXPECT_EQ(folder.status, 307);
  EXPECT_EQ(folder.header("Location"), "/widgets/sub/?x=1");
  EXPECT_EQ(get("/widgets/sub/").body, "sub");
  const auto asset = get("/assets/" + digest);
  EXPECT_EQ(asset.body, big);  // streamed in several chunks
  EXPECT_EQ(asset.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(get("/widgets/%61pp.js").body, "console.log(1)");
}

TEST_F(StaticServer, NotFoundCarriesNoCacheHeaders) {
  // In turn: a missing file, a route whose folder is missing, an unknown route, no route at all,
  // and a name that merely starts with a route's name.
  for (const char* target :
       {"/assets/0000", "/integrations/x/index.html", "/elsewhere/index.html", "/", "/widgetsx/index.html"}) {
    const auto a = get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_FALSE(a.has("Cache-Control")) << target;
    EXPECT_FALSE(a.has("Pragma")) << target;
  }
}

TEST_F(StaticServer, PathsCannotLeaveTheirFolder) {
  // Covers plain and percent-encoded dot segments, slashes and backslashes, absolute paths, an
  // encoded NUL, a drive letter and a broken escape. Each must answer 404 without the secret's
  // text in the body.
  for (const char* target :
       {"/widgets/../secret.txt", "/widgets/%2e%2e/secret.txt", "/widgets/%2E%2E%2Fsecret.txt",
        "/widgets/sub/../../secret.txt", "/widgets/..%5csecret.txt", "/widgets/%5c..%5csecret.txt",
        "/widgets//etc/passwd", "/widgets/%2fetc%2fpasswd", "/widgets/index.html%00.js",
        "/widgets/C:%5cwindows", "/widgets/%zz", "/assets/..", "/widgets/.."}) {
    const auto a = get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_EQ(safe_relative_path("a/b%20c.txt"), "a/b c.txt");
  EXPECT_EQ(safe_relative_path("..a/b..").value_or("refused"), "..a/b..");  // dots inside names are fine
}

// The outcome depends on where a link ends: one to a file outside and one to the parent folder
// give 404, while inside.js resolves within widgets and is served.
TEST_F(StaticServer, LinksAreFollowedOnlyToFilesInsideTheFolder) {
  fs::create_symlink(root / "secret.txt", root / "widgets" / "outside.txt");
  fs::create_symlink(root, root / "widgets" / "up");
  fs::create_symlink(root / "widgets" / "app.js", root / "widgets" / "inside.js");
  for (const char* target : {"/widgets/outside.txt", "/widgets/up/secret.txt"}) {
    const auto a = get(target);
    EXPECT_EQ(a.status, 404) << target;
    EXPECT_EQ(a.body.find("secret"), std::string::npos) << target;
  }
  EXPECT_EQ(get("/widgets/inside.js").body, "console.log(1)");
}

TEST_F(StaticServer, OnlyLoopbackNamesWithTheServersPortAreServed) {
  const std::string p = std::to_string(port);
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1:" + p, 200}, {"localhost:" + p, 200}, {"[::1]:" + p, 200},     {"evil.example:" + p, 403},
      {"127.0.0.1", 403},      {"localhost:1", 403},    {"127.0.0.2:" + p, 403},
  };
  for (const auto& [host, status] : cases)
    EXPECT_EQ(get("/widgets/app.js", "Host: " + host + "\r\n").status, status) << host;
}

TEST_F(StaticServer, RangesAndUnsatisfiableRanges) {
  const std::string url = "/assets/" + digest;
  // Both ends of a range count, so 10-19 is ten bytes: "klmnopqrst".
  const auto part = get(url, "Range: bytes=10-19\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, big.substr(10, 10));
  EXPECT_EQ(part.header("Content-Range"), "bytes 10-19/" + std::to_string(big.size()));
  const auto tail = get(url, "Range: bytes=-5\r\n");
  EXPECT_EQ(tail.body, big.substr(big.size() - 5));
  // 307200 is 300 * 1024, so the open range returns the last 7 of 307207 bytes.
  const auto open = get(url, "Range: bytes=307200-\r\n");
  EXPECT_EQ(open.body, big.substr(307200));
  const auto beyond = get(url, "Range: bytes=999999999-\r\n");
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + std::to_string(big.size()));
  EXPECT_EQ(beyond.header("Pragma"), "no-cache");
  EXPECT_EQ(get(url, "Range: bytes=5-2\r\n").status, 200);  // malformed: the whole file
  EXPECT_EQ(get(url, "Range: lines=1-2\r\n").status, 200);
}

TEST_F(StaticServer, ConditionalRequestsAndHead) {
  const auto first = get("/widgets/index.html");
  const auto lm = first.header("Last-Modified");
  // A file whose time equals the given date counts as unmodified; a date ten seconds earlier gets
  // the whole file again, and an unreadable date is ignored.
  const auto cached = get("/widgets/index.html", "If-Modified-Since: " + lm + "\r\n");
  EXPECT_EQ(cached.status, 304);
  EXPECT_TRUE(cached.body.empty());
  EXPECT_EQ(cached.header("Expires"), "0");
  const auto older = get("/widgets/index.html",
                         "If-Modified-Since: " + format_http_date(*parse_http_date(lm) - 10) + "\r\n");
  EXPECT_EQ(older.status, 200);
  EXPECT_EQ(get("/widgets/index.html", "If-Modified-Since: garbage\r\n").status, 200);

  const auto head = raw(port, "HEAD /widgets/index.html HTTP/1.1");
  EXPECT_EQ(head.status, 200);
  // HEAD announces the length GET would send: the text of index.html has 6 + 7 + 7 = 20
  // characters.
  EXPECT_EQ(head.header("Content-Length"), "20");
  EXPECT_TRUE(head.body.empty());
}

TEST_F(StaticServer, MethodsAndPreflight) {
  const auto post = raw(port, "POST /widgets/index.html HTTP/1.1", "Content-Length: 0\r\n");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET,HEAD");
  EXPECT_EQ(post.header("Cache-Control").substr(0, 8), "no-store");
  // Origin together with Access-Control-Request-Method makes this a CORS preflight, which is
  // answered with 200 where the POST above got 405.
  const auto pre = raw(port, "OPTIONS /widgets/index.html HTTP/1.1",
                       "Origin: http://127.0.0.1:8102\r\nAccess-Control-Request-Method: GET\r\n"
                       "Access-Control-Request-Headers: content-type\r\n");
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(pre.header("Access-Control-Allow-Methods"), "GET,POST,PUT,DELETE,OPTIONS");
  EXPECT_EQ(pre.header("Access-Control-Allow-Headers"),
            "content-type,authorization");  // x-custom is not listed
  EXPECT_EQ(pre.headers.back().first, "Expires");
}

TEST(StaticServerBind, TakenPortIsReported) {
  rt::Runtime runtime{rt::Runtime::Options{1, 1}};
  Config config;
  config.port = 0;
  Server first(runtime.io(), runtime.blocking_pool(), config);
  ASSERT_FALSE(first.start());
  // first has bound a free port; giving the same number to second makes the conflict certain as
  // long as first lives.
  config.port = first.port();
  Server second(runtime.io(), runtime.blocking_pool(), config);
  ::vortiq::testing::capture_stderr();
  EXPECT_TRUE(second.start());
  const auto err = ::vortiq::testing::captured_stderr();
  // rfind with position 0 is a prefix test; the system's own wording after the last colon is left
  // open.
  EXPECT_EQ(err.rfind("error binding to 127.0.0.1:" + std::to_string(config.port) + ": ", 0), 0u) << err;
}

}  // namespace
}  // namespace vortiq::servers::web
