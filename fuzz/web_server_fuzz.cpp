// libFuzzer target: the static web server, in this process on loopback, on the raw bytes of a request:
// its request parser, its router and its Range handling. A file outside the routes is never served, and a
// partial answer holds the bytes its Content-Range names.
#include "fuzz_check.hpp"
#include "loopback_client.hpp"
#include "profile/support.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/servers/web/server.hpp"

#include <fstream>
#include <memory>

namespace {

namespace fs = std::filesystem;
namespace web = vortiq::servers::web;
using namespace std::chrono_literals;

constexpr std::string_view kOutside = "NEVER-SERVED-OUTSIDE-THE-ROUTES";

std::string patterned(std::size_t size) {
  std::string s(size, '\0');
  // Seven shares no factor with 26, so neighbouring bytes differ and the pattern repeats only
  // after 26 bytes (a, h, o, v, c, ...): a body cut at a slightly wrong offset does not compare
  // equal.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

// Members are built in order before the constructor body runs, so big is filled when it is written
// out; they go in reverse, so the server ends before its runtime and the folder goes last.
struct Site {
  Site() {
    const fs::path& root = folder.path();
    fs::create_directories(root / "widgets" / "sub");
    fs::create_directories(root / "assets");
    write(root / "widgets" / "index.html", "<html>overlay</html>");
    write(root / "widgets" / "sub" / "index.html", "sub");
    write(root / "assets" / "big.bin", big);
    // Lies one step up from widgets and assets, so a path that climbs out of a route would meet
    // the marker text.
    write(root / "secret.txt", std::string(kOutside));
    web::Config config;
    config.port = 0;
    config.routes = {{"widgets", root / "widgets"}, {"assets", root / "assets"}, {"missing", root / "none"}};
    server = std::make_unique<web::Server>(runtime.io(), runtime.blocking_pool(), config);
    if (server->start()) std::abort();
  }
  static void write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  vortiq::testing::TempFolder folder;
  const std::string big = patterned(70'000);
  vortiq::rt::Runtime runtime{vortiq::rt::Runtime::Options{2, 2}};
  std::unique_ptr<web::Server> server;
};

// The value of a header in the head of the first answer ("" when absent).
std::string header(std::string_view head, std::string_view name) {
  // The leading line break ties the match to the start of a header line; the name is matched case
  // for case.
  const std::string key = "\r\n" + std::string(name) + ": ";
  const auto at = head.find(key);
  if (at == std::string_view::npos) return {};
  const auto start = at + key.size();
  // The last header has no line break after it, as the head is cut before the blank line: find
  // then gives npos, and substr clamps the huge length to the end.
  return std::string(head.substr(start, head.find("\r\n", start) - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vortiq::fuzz::require;
  static Site site;
  vortiq::fuzz::LoopbackClient client(site.server->port());
  require(client.connected(), "the server takes connections");
  client.send(vortiq::fuzz::with_port(std::string_view(reinterpret_cast<const char*>(data), size),
                                      site.server->port()));
  client.end_sending();
  const std::string answer = client.read_to_end(3s);
  require(client.closed(), "the server ends the connection once the request has ended");
  require(answer.find(kOutside) == std::string::npos, "no file outside the routes is served");
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  if (!answer.starts_with("HTTP/1.1 206 ")) return 0;
  const auto head_end = answer.find("\r\n\r\n");
  require(head_end != std::string::npos, "an answer has a head");
  const std::string_view head(answer.data(), head_end);
  unsigned long long first = 0, last = 0, total = 0;
  require(
      std::sscanf(header(head, "Content-Range").c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) == 3,
      "a partial answer names its range");
  require(first <= last && last < total, "the range lies in the file");
  const std::string length = header(head, "Content-Length");
  // Both ends of a range count: bytes 0-99 make a length of 100.
  require(length == std::to_string(last - first + 1), "the length is the range's");
  // The cut leaves out whatever follows the body, such as the answer to a second request in the
  // same input.
  const std::string body = answer.substr(head_end + 4, last - first + 1);
  // The size tells which file was served: 70000 bytes is big.bin, while the two pages hold 20 and
  // 3. A HEAD answer has no body to compare, hence the test for GET.
  if (request.starts_with("GET ") && total == site.big.size())
    require(body == site.big.substr(first, last - first + 1), "the body is the range's bytes");
  return 0;
}
