/*
 * Runs the HTTP client against small servers on loopback and checks answers, redirects, size and
 * time limits, downloads, cancellation, proxy use and TLS refusal. A test gives TestServer a table
 * from path to handler coroutine, sends a request by a blocking or an awaitable call, and compares
 * the result with what the client returned and, where it matters, what the server recorded.
 * Awaitable calls run on the shared rt::io() context while the test thread waits on a future.
 * Proxy variables are process-wide state: they are cleared before the first test, and the proxy
 * test sets and clears its own.
 */
#include "vortiq/platform/http/http.hpp"

#include "test_server.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

namespace vortiq::platform::http {
namespace {

namespace fs = std::filesystem;
using testing::ServerRequest;
using testing::tcp;
using testing::TestServer;
namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;

// Loopback tests must not go through a proxy the machine may have configured.
class NoProxyEnvironment : public ::testing::Environment {
  // Runs once before the first test, so clients created in the tests see the cleared variables.
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
  }
};
// Registered during static initialisation, because an environment has to be added before the tests
// start. GoogleTest takes ownership of the object and deletes it.
const auto* const no_proxy_environment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// The alphabet over and over: pattern(10) is "abcdefghij" and pattern(28) ends in "zab". Unlike a
// run of one letter, it shows up bytes that were swapped or lost in the middle.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
  return data;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails rather than throws.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A port on which nothing listens.
unsigned short closed_port() {
  // Port 0 makes the system choose a free port. The acceptor closes on return, which leaves the
  // number without a listener, though nothing reserves it afterwards.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable string of
    // our own.
    std::string name = (fs::temp_directory_path() / "vortiq-http-XXXXXX").string();
    path_ = mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Names in a set compare without regard to directory order, and a leftover partial file would
  // appear as an extra entry.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  fs::path path_;
};

// Starts the task on the shared context and blocks until it ends; an exception from the task is
// thrown again by get(). Call it from the test thread, not from a coroutine, where it would hold
// up a thread of that context.
template <class T>
T run(rt::Task<T> task) {
  return asio::co_spawn(rt::io(), std::move(task), asio::use_future).get();
}

// The lambda captures by value because the server calls the handler long after this function has
// returned.
TestServer::Handler answer(unsigned status, std::string body,
                           std::map<std::string, std::string> headers = {}) {
  return
      [=](tcp::socket& s, const ServerRequest& r) { return TestServer::reply(s, r, status, body, headers); };
}

// The location may be a bare path such as "/b" or a full address; the redirect tests use both.
TestServer::Handler redirect_to(std::string location, unsigned status = 302) {
  return answer(status, "moved", {{"Location", std::move(location)}});
}

// Sends a head announcing 1000 bytes and 10 of them, then keeps the connection open without a word.
asio::awaitable<bool> stall_after_ten(tcp::socket& s, const ServerRequest&) {
  co_await TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(10));
  // The silence has to come with an open connection: a closed one would be a broken body, not a
  // stall.
  co_await TestServer::wait_forever(s);
  co_return false;
}

TEST(HttpExchange, SendsMethodHeadersAndBodyAndReturnsTheAnswer) {
  TestServer server({{"/echo", [](tcp::socket& s, const ServerRequest& r) {
                        // The answer carries the method and body the server saw, so comparing it
                        // covers both directions: a POST of {"a":1} comes back as POST:{"a":1}.
                        return TestServer::reply(s, r, 201, std::string(r.method_string()) + ":" + r.body(),
                                                 {{"X-Answer", "yes"}});
                      }}});
  Client client(Settings{.user_agent = "vortiq-test/1"});
  struct Case {
    Method method;
    std::string body;
    std::string server_sees;
    std::string answer;
  };
  // The empty POST checks that the method does not depend on having a body. HEAD expects an empty
  // answer because a response to HEAD carries no body, whatever the handler writes.
  for (const Case& c :
       {Case{Method::Get, "", "GET", "GET:"}, Case{Method::Post, "{\"a\":1}", "POST", "POST:{\"a\":1}"},
        Case{Method::Post, "", "POST", "POST:"}, Case{Method::Put, "x=1", "PUT", "PUT:x=1"},
        Case{Method::Patch, "p", "PATCH", "PATCH:p"}, Case{Method::Delete, "", "DELETE", "DELETE:"},
        Case{Method::Head, "", "HEAD", ""}}) {
    SCOPED_TRACE(c.server_sees + " " + c.body);
    Request request{
        c.method, server.url("/echo"), {{"X-Token", "abc"}, {"Content-Type", "text/plain"}}, c.body, {}};
    auto response = client.perform(request);
    ASSERT_TRUE(response) << response.error().text() << " " << response.error().detail;
    EXPECT_EQ(response->status, 201);
    EXPECT_EQ(response->body, c.answer);
    // The server sends X-Answer and the lookup asks for x-answer, since header names ignore case.
    EXPECT_EQ(find_header(response->headers, "x-answer"), "yes");
    EXPECT_EQ(response->url, server.url("/echo"));
    // One server serves all the cases, so the newest record belongs to the request just made.
    const ServerRequest seen = server.received().back();
    EXPECT_EQ(seen.method_string(), c.server_sees);
    EXPECT_EQ(seen["X-Token"], "abc");
    EXPECT_EQ(seen[beast::http::field::user_agent], "vortiq-test/1");
    // The body must go out directly, without first asking the server for permission through an
    // Expect header.
    EXPECT_EQ(seen.count(beast::http::field::expect), 0u);
  }
}

TEST(HttpExchange, JsonPostFromACoroutine) {
  TestServer server({{"/hook", answer(200, "ok")}});
  // The temporary Client lives until the end of the full expression, and run() blocks inside it,
  // so the client outlasts its coroutine.
  auto response = run(Client().send(json_post(server.url("/hook?x=1"), R"({"user":"bob"})")));
  ASSERT_TRUE(response) << response.error().text();
  EXPECT_EQ(response->body, "ok");
  const ServerRequest seen = server.received().at(0);
  EXPECT_EQ(seen.target(), "/hook?x=1");
  EXPECT_EQ(seen[beast::http::field::content_type], "application/json");
  EXPECT_EQ(seen.body(), R"({"user":"bob"})");
  // Without a content type of its own a body goes out with none rather than a made-up form type.
  ASSERT_TRUE(Client().perform(Request{Method::Post, server.url("/hook"), {}, "raw", {}}));
  EXPECT_EQ(server.received().at(1).count(beast::http::field::content_type), 0u);
  EXPECT_EQ(server.received().at(1).count(beast::http::field::user_agent), 0u);
}

TEST(HttpExchange, ErrorStatusIsAnAnswerUntilCheckedAndThenNamesStatusAndAddress) {
  TestServer server({{"/missing", answer(404, "nope")}, {"/empty", answer(204, "")}});
  auto missing = Client().perform(Request{.url = server.url("/missing")});
  // A 404 still counts as a successful exchange here; only error_for_status turns it into an
  // error.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "nope");
  auto empty = Client().perform(Request{.url = server.url("/empty")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_EQ(empty->body, "");
  EXPECT_TRUE(error_for_status(*empty));

  struct Case {
    int status;
    std::string text;  // empty: accepted
  };
  // The cases sit on the edges of the ranges: 399 and 600 pass, 400 to 499 are client errors, 500
  // to 599 server errors. 499 and 599 have no standard reason phrase, so the message holds the
  // bare number.
  for (const Case& c : {Case{200, ""}, Case{302, ""}, Case{399, ""}, Case{600, ""},
                        Case{400, "HTTP status client error (400 Bad Request) for url (U)"},
                        Case{404, "HTTP status client error (404 Not Found) for url (U)"},
                        Case{499, "HTTP status client error (499) for url (U)"},
                        Case{500, "HTTP status server error (500 Internal Server Error) for url (U)"},
                        Case{599, "HTTP status server error (599) for url (U)"}}) {
    ResponseHead head;
    head.status = c.status;
    head.url = "U";
    auto checked = error_for_status(head);
    // An accepted status maps to the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(checked ? "" : checked.error().text(), c.text) << c.status;
  }
}

TEST(HttpExchange, FollowsRedirectsUpToTheLimit) {
  TestServer server({{"/a", redirect_to("/b")},
                     {"/b", redirect_to("/final", 301)},
                     {"/final", answer(200, "done")},
                     {"/loop", redirect_to("/loop")}});
  auto followed = Client().perform(Request{.url = server.url("/a")});
  ASSERT_TRUE(followed) << followed.error().text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "done");
  EXPECT_EQ(followed->url, server.url("/final"));

  // The server has already recorded the requests of the first chain, so the loop is counted from
  // here.
  const auto before = server.received().size();
  auto looped = Client(Settings{.max_redirects = 3}).perform(Request{.url = server.url("/loop")});
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ErrorKind::Redirect);
  EXPECT_EQ(looped.error().text(), "error following redirect for url (" + server.url("/loop") + ")");
  // The first request plus three followed redirects make 4; the redirect in the fourth answer is
  // the one refused.
  EXPECT_EQ(server.received().size() - before, 4u);
}

// A body without end, in chunks, until the client hangs up.
asio::awaitable<bool> endless_chunks(tcp::socket& s, const ServerRequest&) {
  co_await TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A chunk's size is written in hexadecimal: 400 is 1024, which must match the length of the
  // pattern.
  const std::string chunk = "400\r\n" + pattern(1024) + "\r\n";
  // The loop has no exit of its own; it goes on until a write fails.
  for (;;) co_await TestServer::write_raw(s, chunk);
}

// 1 GB announced, 10 bytes sent, then silence.
asio::awaitable<bool> announces_a_gigabyte(tcp::socket& s, const ServerRequest&) {
  co_await TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + pattern(10));
  co_await TestServer::wait_forever(s);
  co_return false;
}

// What is read into memory ends at the request's bound, whether the length is announced or not; the
// transfer stops there instead of running into its time limit.
TEST(HttpBodyLimit, ALongerBodyIsRefusedAsSoonAsTheLimitIsPassed) {
  // The bound is inclusive: with a limit of 1000, a body of 1000 bytes passes and 1001 is refused.
  // /endless announces no length, so the client has to count what arrives. /announced sends only
  // 10 bytes, so the announced length alone must cause the refusal.
  TestServer server({{"/exact", answer(200, pattern(1000))},
                     {"/over", answer(200, pattern(1001))},
                     {"/endless", endless_chunks},
                     {"/announced", announces_a_gigabyte}});
  struct Case {
    std::string path;
    bool passes;
  };
  for (const Case& c :
       {Case{"/exact", true}, Case{"/over", false}, Case{"/endless", false}, Case{"/announced", false}}) {
    SCOPED_TRACE(c.path);
    // The 20 seconds are far above the 10 allowed below, so a transfer that ends only by its time
    // limit cannot pass.
    Request request{.url = server.url(c.path), .timeout = 20s, .body_limit = 1000};
    const auto started = std::chrono::steady_clock::now();
    auto result = run(Client().send(request));
    if (c.passes) {
      ASSERT_TRUE(result) << result.error().text();
      EXPECT_EQ(result->body, pattern(1000));
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::TooLarge) << result.error().text();
    EXPECT_EQ(result.error().text(),
              "response body larger than 1000 bytes for url (" + server.url(c.path) + ")");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not the time limit
  }
  // Unless told otherwise a request is bounded too.
  EXPECT_EQ(Request{}.body_limit, kDefaultBodyLimit);
  // No body_limit is given, so the default has to stop the endless body, and do so before the 20
  // seconds are over.
  auto unbounded = run(Client().send(Request{.url = server.url("/endless"), .timeout = 20s}));
  ASSERT_FALSE(unbounded);
  EXPECT_EQ(unbounded.error().kind, ErrorKind::TooLarge);
}

// Under SameOrigin a redirect may change the path only: another port, host or scheme is refused before
// anything is asked there.
TEST(HttpRedirects, SameOriginKeepsSchemeHostAndPort) {
  // A second server on its own port; its empty record later proves that refused redirects never
  // reached it.
  TestServer elsewhere({{"/b", answer(200, "elsewhere")}});
  const std::string other_port = elsewhere.url("/b");
  const std::string other_host = "http://localhost:" + std::to_string(elsewhere.port()) + "/b";
  TestServer server({{"/a", redirect_to("/b")},
                     {"/b", answer(200, "here")},
                     {"/port", redirect_to(other_port)},
                     {"/host", redirect_to(other_host)},
                     {"/scheme", [](tcp::socket& s, const ServerRequest& r) {
                        const std::string self =
                            "https://127.0.0.1:" + std::string(r[beast::http::field::host]).substr(10) + "/b";
                        return TestServer::reply(s, r, 307, "", {{"Location", self}});
                      }}});
  auto same = Client().perform(Request{.url = server.url("/a"), .redirects = Redirects::SameOrigin});
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(same->body, "here");

  for (const std::string path : {"/port", "/host", "/scheme"}) {
    SCOPED_TRACE(path);
    auto refused = Client().perform(Request{.url = server.url(path), .redirects = Redirects::SameOrigin});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Refused) << refused.error().text();
    // Only the start is compared, because the rest depends on the target address.
    EXPECT_TRUE(refused.error().text().starts_with("redirect refused (to ")) << refused.error().text();
  }
  // This must come before the request below, which does reach the second server.
  EXPECT_TRUE(elsewhere.received().empty());
  // The default policy still follows them.
  auto followed = Client().perform(Request{.url = server.url("/port")});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "elsewhere");
}

// Builder marks a request turned down before sending, Request one that failed on the way; the
// closed port makes the latter fail quickly. The header value with a line break is a Builder error
// because it would add a second header line to the request.
TEST(HttpErrors, RequestsThatCannotBeMadeOrSent) {
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    Request request;
    ErrorKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Request{.url = "http://" + refused + "/x"}, ErrorKind::Request,
       "error sending request for url (http://" + refused + "/x)"},
      // A password in the address stays out of the message.
      {Request{.url = "http://user:secret@" + refused + "/x"}, ErrorKind::Request,
       "error sending request for url (http://" + refused + "/x)"},
      {Request{.url = "ftp://" + refused + "/x"}, ErrorKind::Builder,
       "builder error for url (ftp://" + refused + "/x)"},
      {Request{.url = "file:///etc/passwd"}, ErrorKind::Builder,
       "builder error for url (file:///etc/passwd)"},
      // A GET that carries a body would go out as a POST.
      {Request{.url = "http://" + refused + "/x", .body = "lost?"}, ErrorKind::Builder,
       "builder error for url (http://" + refused + "/x)"},
      {Request{.url = "http://" + refused + "/x", .headers = {{"X-Evil", "a\r\nHost: other"}}},
       ErrorKind::Builder, "builder error for url (http://" + refused + "/x)"},
  };
  for (const Case& c : cases) {
    auto result = Client().perform(c.request);
    ASSERT_FALSE(result) << c.request.url;
    EXPECT_EQ(result.error().kind, c.kind) << c.request.url << ": " << result.error().detail;
    EXPECT_EQ(result.error().text(), c.text);
    // The detail is a separate text from the message, so it too is searched for the password.
    EXPECT_EQ(result.error().detail.find("secret"), std::string::npos);
  }
}

TEST(HttpTimeouts, ServerThatNeverAnswersHitsTheTotalLimit) {
  TestServer server({{"/never", [](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
                        co_await TestServer::wait_forever(s);
                        co_return false;
                      }}});
  Request request = json_post(server.url("/never"), "{}");
  // The server accepts the request and stays silent, so this short total limit is what ends the
  // call.
  request.timeout = 200ms;
  auto result = run(Client().send(request));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
  EXPECT_EQ(result.error().text(), "operation timed out for url (" + server.url("/never") + ")");
}

TEST(HttpTimeouts, StalledDownloadHitsTheStallLimitAndLeavesNoFile) {
  TestServer server({{"/stall", stall_after_ten}});
  TempDir dir;
  // The request sets no time limit of its own; the stall limit starts to matter once the ten bytes
  // are in and nothing follows.
  Client client(Settings{.stall_timeout = 1s});
  auto result = client.download(
      Request{.url = server.url("/stall")},
      {[&](const ResponseHead&) -> expected<fs::path, Error> { return dir.path() / "f"; }, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
  // Neither the target "f" nor a partial file under another name may remain.
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

// Records the progress calls in order. Pass it with std::ref: a std::function would otherwise fill
// its own copy and leave this one empty.
struct ProgressLog {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> calls;
  void operator()(std::uint64_t received, std::optional<std::uint64_t> total) {
    calls.emplace_back(received, total);
  }
};

asio::awaitable<bool> chunked_body(tcp::socket& s, const ServerRequest& r) {
  beast::http::response<beast::http::string_body> response(beast::http::status::ok, r.version());
  // Chunked encoding sends no Content-Length, so the client cannot report a total.
  response.chunked(true);
  response.body() = pattern(700);
  co_await beast::http::async_write(s, response, asio::use_awaitable);
  co_return true;
}

TEST(HttpDownload, WritesTheBodyWithProgressToAFileNamedFromTheFinalAddress) {
  TestServer server({{"/latest", redirect_to("/files/pack.zip?sig=1")},
                     {"/files/pack.zip", answer(200, pattern(100000))},
                     {"/chunked", chunked_body}});
  TempDir dir;
  struct Case {
    std::string path;
    std::string name;
    std::size_t size;
    std::optional<std::uint64_t> total;
  };
  // The first case gets its name from the redirect's target, not from /latest, and knows its
  // total; the second has no total, so progress reports nullopt throughout.
  for (const Case& c :
       {Case{"/latest", "pack.zip", 100000, 100000}, Case{"/chunked", "chunked", 700, std::nullopt}}) {
    SCOPED_TRACE(c.path);
    ProgressLog progress;
    Download download{[&](const ResponseHead& head) -> expected<fs::path, Error> {
                        // Cuts the query, then keeps what follows the last slash:
                        // ".../files/pack.zip?sig=1" becomes "pack.zip". Without a "?" find
                        // returns npos and substr keeps the whole address.
                        std::string path = head.url.substr(0, head.url.find('?'));
                        return dir.path() / path.substr(path.rfind('/') + 1);
                      },
                      std::ref(progress)};
    auto result = run(Client().download_async(Request{.url = server.url(c.path)}, download));
    ASSERT_TRUE(result) << result.error().text() << " " << result.error().detail;
    EXPECT_EQ(result->path, dir.path() / c.name);
    EXPECT_EQ(result->bytes, c.size);
    EXPECT_EQ(read_file(result->path), pattern(c.size));
    // At least the opening call with 0 bytes and the closing one with the full size.
    ASSERT_GE(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls.front(), std::make_pair(std::uint64_t{0}, c.total));
    EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{c.size}, c.total));
    for (std::size_t i = 1; i < progress.calls.size(); ++i) {
      // Strictly greater: the same count may not be reported twice.
      EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    }
  }
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"chunked", "pack.zip"}));
}

TEST(HttpDownload, FailuresLeaveTheFolderAsItWas) {
  TestServer server({{"/missing", answer(404, "nope")},
                     {"/broken",
                      [](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
                        // Ten of the 1000 announced bytes, and then the handler ends, which the
                        // client must report as a Body error.
                        co_await TestServer::write_raw(
                            s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + pattern(10));
                        co_return false;
                      }},
                     {"/fine", answer(200, "new")}});
  TempDir dir;
  // This file is also the target of the first two cases, so a download that wrote straight into
  // its target would destroy the old content.
  std::ofstream(dir.path() / "kept") << "old content";
  struct Case {
    std::string path;
    fs::path target;
    ErrorKind kind;
    std::string text;  // empty: not checked
  };
  for (const Case& c :
       {Case{"/missing", dir.path() / "kept", ErrorKind::Status,
             "HTTP status client error (404 Not Found) for url (" + server.url("/missing") + ")"},
        Case{"/broken", dir.path() / "kept", ErrorKind::Body, ""},
        Case{"/fine", dir.path() / "no-such-folder" / "f", ErrorKind::Local, "No such file or directory"},
        // An address ending in "/" names the folder itself.
        Case{"/fine", dir.path() / "", ErrorKind::Local, "Is a directory"}}) {
    SCOPED_TRACE(c.path);
    ProgressLog progress;
    int targets_asked = 0;
    auto result = Client().download(Request{.url = server.url(c.path)},
                                    {[&](const ResponseHead&) -> expected<fs::path, Error> {
                                       ++targets_asked;
                                       return c.target;
                                     },
                                     std::ref(progress)});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.kind) << result.error().text();
    if (!c.text.empty()) {
      EXPECT_EQ(result.error().text(), c.text);
    }
    // An error status is found from the head, before a target is chosen or progress begins.
    if (c.kind == ErrorKind::Status) {
      EXPECT_EQ(targets_asked, 0);
      EXPECT_TRUE(progress.calls.empty());
    }
    EXPECT_EQ(read_file(dir.path() / "kept"), "old content");
    // Checked after each case, since they share the folder and a leftover would otherwise be
    // blamed on a later one.
    EXPECT_EQ(dir.entries(), std::set<std::string>{"kept"});
  }
}

TEST(HttpCancel, StopTokenEndsABlockingRequestAtOnce) {
  // Tells the test that the request has reached the server, so the stop hits a request in flight
  // and not one that has yet to start.
  std::promise<void> arrived;
  TestServer server({{"/never", [&](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
                        arrived.set_value();
                        co_await TestServer::wait_forever(s);
                        co_return false;
                      }}});
  std::stop_source stop;
  // perform blocks its thread, so it gets one of its own while the test thread asks for the stop.
  auto result = std::async(std::launch::async, [&] {
    return Client().perform(Request{.url = server.url("/never")}, stop.get_token());
  });
  arrived.get_future().wait();
  stop.request_stop();
  auto done = result.get();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, ErrorKind::Cancelled);
}

TEST(HttpCancel, CancellingTheAwaitingTaskEndsADownloadAndRemovesItsFile) {
  TestServer server({{"/stall", stall_after_ten}});
  TempDir dir;
  asio::cancellation_signal cancel;
  std::promise<void> ten_bytes_in;
  // A promise may be set only once, and a second set_value would throw. The exchange lets just the
  // first report of 10 bytes through.
  bool signalled = false;
  Download download{[&](const ResponseHead&) -> expected<fs::path, Error> { return dir.path() / "f"; },
                    [&](std::uint64_t received, std::optional<std::uint64_t>) {
                      if (received == 10 && !std::exchange(signalled, true)) ten_bytes_in.set_value();
                    }};
  // Binding the slot to the completion token connects the signal to this coroutine; without it,
  // emit would have no effect on the download.
  auto finished =
      asio::co_spawn(rt::io(), Client().download_async(Request{.url = server.url("/stall")}, download),
                     asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  ten_bytes_in.get_future().wait();
  // A cancellation signal may not be used from two threads at once, so it is emitted on the
  // context that runs the download instead of from the test thread. The reference to it stays
  // valid because the test waits for the result below.
  asio::post(rt::io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto result = finished.get();
  // Cancellation arrives as an ordinary error value, not as an exception out of the future.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(dir.entries(), std::set<std::string>{});
}

TEST(HttpProxy, TakesTheProxyFromTheEnvironment) {
  // A client asks a proxy for the full address instead of a path, so that is the key in the table.
  // Names under .invalid never resolve, so the answer can only have come through the proxy.
  TestServer proxy({{"http://vortiq.invalid/through", answer(200, "proxied")}});
  setenv("http_proxy", proxy.url("").c_str(), 1);
  auto result = Client().perform(Request{.url = "http://vortiq.invalid/through"});
  // Cleared before the assertions, because a failing ASSERT leaves the test at once and later
  // tests would then go through a dead proxy.
  unsetenv("http_proxy");
  ASSERT_TRUE(result) << result.error().text() << " " << result.error().detail;
  EXPECT_EQ(result->body, "proxied");
  EXPECT_EQ(proxy.received().at(0).target(), "http://vortiq.invalid/through");
}

// A TLS server whose certificate no authority signed: the client must refuse it.
TEST(HttpTls, RefusesACertificateItCannotVerify) {
  TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string();
  const std::string key = (dir.path() / "key.pem").string();
  const std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
      key + " -out " + cert + " 2>/dev/null";
  // Needs the openssl command on the machine; the test fails here if it cannot run.
  ASSERT_EQ(std::system(make_cert.c_str()), 0);

  asio::io_context io;
  asio::ssl::context tls(asio::ssl::context::tls_server);
  tls.use_certificate_chain_file(cert);
  tls.use_private_key_file(key, asio::ssl::context::pem);
  // Already listening before the thread starts, so a client that connects early waits in the queue
  // until accept runs.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  // Serves one connection with blocking calls, which is why nobody has to run io.
  std::thread server([&] {
    tcp::socket socket(io);
    acceptor.accept(socket);
    asio::ssl::stream<tcp::socket&> stream(socket, tls);
    boost::system::error_code ignored;
    // The client breaks off the handshake, so an error is expected here; the overload without an
    // error code would throw and end the process.
    stream.handshake(asio::ssl::stream_base::server, ignored);
  });
  auto result = Client().perform(
      Request{.url = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/"});
  // Joined before the assertions: leaving the test with a joinable thread would call
  // std::terminate.
  server.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Request);
  // A refused connection has the same kind, so the detail has to show that the certificate was the
  // cause.
  EXPECT_NE(result.error().detail.find("certificate"), std::string::npos) << result.error().detail;
}

}  // namespace
}  // namespace vortiq::platform::http
