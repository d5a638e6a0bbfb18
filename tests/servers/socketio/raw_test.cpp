// The wire protocol driven by hand: error answers, limits, malformed input, buffering.
#include "test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <thread>

namespace vortiq::servers::socketio::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Reply {
  unsigned status = 0;
  std::string body;
  http::response<http::string_body> raw;
};

// A blocking loopback HTTP client; each call opens its own connection.
Reply request(std::uint16_t port, http::verb method, const std::string& target, std::string body = {},
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.expires_after(std::chrono::seconds(20));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = std::move(body);
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(10'000'000);
  http::read(stream, buffer, parser);
  Reply r;
  r.raw = parser.release();
  r.status = r.raw.result_int();
  r.body = r.raw.body();
  return r;
}

// A raw polling client joined to "/test".
struct Polling {
  std::uint16_t port;
  std::string sid;

  explicit Polling(std::uint16_t port, bool join = true) : port(port) {
    const auto open = request(port, http::verb::get, "/socket.io/?EIO=4&transport=polling");
    EXPECT_EQ(open.status, 200u);
    const auto handshake = nlohmann::json::parse(open.body.substr(1));
    EXPECT_EQ(handshake["upgrades"], nlohmann::json::array({"websocket"}));
    sid = handshake["sid"];
    if (join) {
      EXPECT_EQ(post("40/test,").body, "ok");
      EXPECT_EQ(get().body.substr(0, 8), "40/test,");
    }
  }
  std::string target() const { return "/socket.io/?EIO=4&transport=polling&sid=" + sid; }
  Reply get() const { return request(port, http::verb::get, target()); }
  Reply post(std::string body) const { return request(port, http::verb::post, target(), std::move(body)); }
  // Reads until a packet other than a ping shows up, answering pings.
  std::string next() const {
    for (;;) {
      auto r = get();
      if (r.status != 200) return "HTTP " + std::to_string(r.status) + " " + r.body;
      std::string rest;
      bool pinged = false;
      std::size_t start = 0;
      while (start <= r.body.size()) {
        auto end = std::min(r.body.find('\x1e', start), r.body.size());
        auto p = r.body.substr(start, end - start);
        if (p == "2")
          pinged = true;
        else
          rest += (rest.empty() ? "" : "|") + p;
        start = end + 1;
      }
      if (pinged) post("3");
      if (!rest.empty()) return rest;
    }
  }
  bool gone() const { return get().body == R"({"code":1,"message":"Session ID unknown"})"; }
  // For a close that runs after the answer that caused it: asks until the session is dropped (a poll that
  // finds it still there is answered when it closes), a bounded number of times.
  bool gone_soon() const {
    for (int i = 0; i < 200; ++i)
      if (gone()) return true;
    return false;
  }
};

Config raw_config() {
  auto c = TestServer::fast_config();
  c.ping_interval = std::chrono::seconds(20);
  c.ping_timeout = std::chrono::seconds(20);
  c.connect_timeout = std::chrono::seconds(20);
  return c;
}

struct ErrorCase {
  const char* name;
  http::verb method;
  const char* target;
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned status;
  const char* body;
};

class EngineErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(EngineErrors, AnswersAsTheReferenceServer) {
  static TestServer t(raw_config());
  const auto& c = GetParam();
  const auto r = request(t.port, c.method, c.target, {}, c.headers);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EngineErrors,
    ::testing::Values(
        ErrorCase{"UnknownTransport",
                  http::verb::get,
                  "/socket.io/?EIO=4&transport=flash",
                  {},
                  400,
                  R"({"code":0,"message":"Transport unknown"})"},
        ErrorCase{"OldProtocol",
                  http::verb::get,
                  "/socket.io/?EIO=3&transport=polling",
                  {},
                  400,
                  R"({"code":5,"message":"Unsupported protocol version"})"},
        ErrorCase{"NoProtocol",
                  http::verb::get,
                  "/socket.io/?transport=polling",
                  {},
                  400,
                  R"({"code":5,"message":"Unsupported protocol version"})"},
        ErrorCase{"UnknownSid",
                  http::verb::get,
                  "/socket.io/?EIO=4&transport=polling&sid=nope",
                  {},
                  400,
                  R"({"code":1,"message":"Session ID unknown"})"},
        ErrorCase{"PostHandshake",
                  http::verb::post,
                  "/socket.io/?EIO=4&transport=polling",
                  {},
                  400,
                  R"({"code":2,"message":"Bad handshake method"})"},
        ErrorCase{"WebSocketWithoutUpgrade",
                  http::verb::get,
                  "/socket.io/?EIO=4&transport=websocket",
                  {},
                  400,
                  R"({"code":3,"message":"Bad request"})"},
        ErrorCase{"ForeignOrigin",
                  http::verb::get,
                  "/socket.io/?EIO=4&transport=polling",
                  {{"Origin", "http://evil.example"}},
                  403,
                  R"({"code":4,"message":"Forbidden"})"},
        ErrorCase{
            "ForeignOriginRoot", http::verb::get, "/", {{"Origin", "http://evil.example"}}, 403, "Forbidden"},
        ErrorCase{"Root", http::verb::get, "/", {}, 200, "Hello, World!"},
        ErrorCase{"RootFromOverlayOrigin",
                  http::verb::get,
                  "/",
                  {{"Origin", "http://127.0.0.1:8102"}},
                  200,
                  "Hello, World!"},
        ErrorCase{"Elsewhere", http::verb::get, "/other", {}, 404, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Http, PermissiveCorsHeadersOnRootAndPreflight) {
  TestServer t(raw_config());
  const auto root = request(t.port, http::verb::get, "/");
  EXPECT_EQ(root.raw[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(root.raw[http::field::access_control_expose_headers], "*");
  const auto pre = request(t.port, http::verb::options, "/socket.io/?EIO=4&transport=polling", {},
                           {{"Origin", "http://localhost:8102"}, {"Access-Control-Request-Method", "POST"}});
  EXPECT_EQ(pre.raw[http::field::access_control_allow_methods], "*");
  EXPECT_EQ(pre.raw[http::field::access_control_allow_headers], "*");
}

TEST(Gate, ConnectionsWaitUntilTheGateOpens) {
  auto config = raw_config();
  TestServer t(config);  // already open: used for a second, closed server's namespace set-up
  Server gated(t.runtime.io(), config);
  gated.add_namespace("/test", nullptr);
  ASSERT_FALSE(gated.listen());
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), gated.port()));  // lands in the backlog
  asio::write(socket, asio::buffer(std::string(
                          "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(gated.port()) + "\r\n\r\n")));
  pollfd pfd{socket.native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 300), 0) << "answered before the gate opened";
  gated.open_gate();
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  EXPECT_EQ(res.body(), "Hello, World!");
}

TEST(Polling, EventsAcksAndTheSendBuffer) {
  TestServer t(raw_config());
  Polling c(t.port);
  // Two packets in one body, both answered, in the order they came.
  EXPECT_EQ(c.post("42/test,[\"echo\",1]\x1e"
                   "42/test,[\"echo\",\"two\"]")
                .body,
            "ok");
  auto got = c.next();
  if (got.find('|') == std::string::npos) got += "|" + c.next();
  EXPECT_EQ(got, "42/test,[\"echo\",1]|42/test,[\"echo\",\"two\"]");
  EXPECT_EQ(c.post("42/test,5[\"echo\",{\"a\":[1]}]").body, "ok");
  EXPECT_EQ(c.next(), "43/test,5[{\"a\":[1]}]");

  // Without a GET the session holds what it is sent, past the 128 packets that make waiting emits wait
  // (up to its bound); the next poll carries it all.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(t.ns.emit("n", {i}).sent, 1u) << i;
  const auto body = c.get().body;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\x1e'), 199);
  EXPECT_EQ(body.substr(body.rfind('\x1e') + 1), "42/test,[\"n\",199]");
}

// Reads polls until `n` event packets came; their first arguments in arrival order.
std::vector<int> drain_events(const Polling& c, std::size_t n) {
  std::vector<int> got;
  while (got.size() < n) {
    const auto r = c.get();
    if (r.status != 200) break;
    std::size_t start = 0;
    while (start <= r.body.size()) {
      const auto end = std::min(r.body.find('\x1e', start), r.body.size());
      const auto p = r.body.substr(start, end - start);
      if (p == "2")
        c.post("3");
      else if (p.rfind("42/test,", 0) == 0)
        got.push_back(nlohmann::json::parse(p.substr(8)).at(1).get<int>());
      start = end + 1;
    }
  }
  return got;
}

// Emits 0..n-1, each once the one before found room; reports how many found none.
rt::Task<void> emit_in_turn(Namespace ns, int n, std::promise<std::size_t>* lost) {
  std::size_t failed = 0;
  for (int i = 0; i < n; ++i) {
    Args args;  // built before co_await: g++ 12 cannot hold an initializer list across it
    args.push_back(i);
    failed += (co_await ns.emit_waiting(Targets::all(), "n", std::move(args))).failed.size();
  }
  lost->set_value(failed);
}

TEST(Polling, TasksWaitForRoomInAFullBufferAndKeepTheOrder) {
  auto config = raw_config();
  config.ack_timeout = std::chrono::seconds(20);  // how long a waiting emit may wait
  TestServer t(config);
  Polling c(t.port);
  constexpr int n = 400;  // over three buffers' worth
  std::promise<std::size_t> failed;
  asio::co_spawn(t.runtime.io(), emit_in_turn(t.ns, n, &failed), asio::detached);
  std::vector<int> expected(n);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(drain_events(c, n), expected);
  auto lost = failed.get_future();
  ASSERT_EQ(lost.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(lost.get(), 0u);
  // A full buffer: a plain emit still queues, the waiting one goes out after everything queued.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(t.ns.emit("n", {i}).sent, 1u);
  EXPECT_EQ(t.ns.emit("n", {128}).sent, 1u);
  auto waiting = asio::co_spawn(
      t.runtime.io(), t.ns.emit_waiting(Targets::all(), std::string("n"), Args{129}), asio::use_future);
  std::vector<int> all(130);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(drain_events(c, 130), all);
  EXPECT_TRUE(waiting.get().ok());
}

TEST(Polling, AWaitThatFindsNoRoomInTimeFailsAndAcknowledgementsSayNotSent) {
  auto config = raw_config();
  config.ack_timeout = std::chrono::milliseconds(100);
  TestServer t(config);
  Polling c(t.port);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(t.ns.emit("n", {i}).sent, 1u);
  auto waited = asio::co_spawn(t.runtime.io(), t.ns.emit_waiting(Targets::all(), std::string("n"), Args{128}),
                               asio::use_future);
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(waited.get().failed, t.ns.sockets());
  std::promise<std::vector<AckReply>> done;
  t.ns.emit_with_ack(Targets::all(), "q", {1}, std::chrono::milliseconds(100),
                     [&](std::vector<AckReply> r) { done.set_value(std::move(r)); });
  auto replies = done.get_future();
  ASSERT_EQ(replies.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const auto got = replies.get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].status, AckStatus::Answered);
}

TEST(Polling, AcknowledgementsCollectedOverSockets) {
  TestServer t(raw_config());
  Polling a(t.port), b(t.port), c(t.port);
  std::promise<std::vector<AckReply>> done;
  t.ns.emit_with_ack(Targets::all(), "q", {1}, std::chrono::seconds(30),
                     [&](std::vector<AckReply> r) { done.set_value(std::move(r)); });
  const auto qa = a.next();
  ASSERT_EQ(qa.substr(0, 8), "42/test,");
  const auto id = qa.substr(8, qa.find('[') - 8);
  EXPECT_EQ(b.next(), qa);  // one serialisation, one id for all
  EXPECT_EQ(c.next(), qa);
  a.post("43/test," + id + "[\"yes\",2]");
  b.post("1");  // b leaves: its acknowledgement resolves as disconnected
  c.post("41/test,");
  auto fut = done.get_future();
  ASSERT_EQ(fut.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto replies = fut.get();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].status, AckStatus::Answered);
  EXPECT_EQ(replies[0].args, (Args{"yes", 2}));
  EXPECT_EQ(replies[1].status, AckStatus::Disconnected);
  EXPECT_EQ(replies[2].status, AckStatus::Disconnected);
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::ClientNamespaceDisconnect));
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportClose));
}

// The acknowledgements a session waits for share one timer: each still ends at its own deadline, whatever
// the order they were asked in, and answers or timeouts of others leave the rest waiting.
TEST(Polling, AcknowledgementsTimeOutAtTheirOwnDeadlines) {
  struct Asked {
    const char* name;
    std::chrono::milliseconds timeout;
    std::promise<std::pair<AckStatus, int>> done;  // status, place among the callbacks
  };
  Asked asked[] = {{"late", std::chrono::seconds(60), {}},
                   {"answered", std::chrono::seconds(60), {}},
                   {"second", std::chrono::milliseconds(400), {}},
                   {"first", std::chrono::milliseconds(150), {}}};
  std::atomic<int> place{0};
  TestServer t(raw_config());  // after what its callbacks touch: it ends first
  Polling c(t.port);
  for (auto& a : asked) {
    t.ns.emit_with_ack(Targets::all(), "q", {a.name}, a.timeout, [&a, &place](std::vector<AckReply> r) {
      a.done.set_value({r.at(0).status, place++});
    });
  }
  std::map<std::string, std::string> ids;  // by name
  while (ids.size() < std::size(asked)) {
    const auto got = c.next();
    for (std::size_t start = 0; start < got.size();) {
      const auto end = std::min(got.find('|', start), got.size());
      const auto p = got.substr(start, end - start);
      start = end + 1;
      ASSERT_EQ(p.substr(0, 8), "42/test,") << p;
      const auto bracket = p.find('[');
      ids[nlohmann::json::parse(p.substr(bracket)).at(1).get<std::string>()] = p.substr(8, bracket - 8);
    }
  }
  c.post("43/test," + ids["answered"] + "[\"yes\"]");
  std::vector<std::future<std::pair<AckStatus, int>>> results;
  for (auto& a : asked) results.push_back(a.done.get_future());
  for (std::size_t i = 1; i < results.size(); ++i)
    ASSERT_EQ(results[i].wait_for(std::chrono::seconds(20)), std::future_status::ready) << asked[i].name;
  const auto answered = results[1].get(), second = results[2].get(), first = results[3].get();
  EXPECT_EQ(answered.first, AckStatus::Answered);
  EXPECT_EQ(first.first, AckStatus::TimedOut);
  EXPECT_EQ(second.first, AckStatus::TimedOut);
  EXPECT_LT(first.second, second.second);
  EXPECT_EQ(results[0].wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // still waiting
  c.post("43/test," + ids["late"] + "[\"late\"]");
  ASSERT_EQ(results[0].wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(results[0].get().first, AckStatus::Answered);
}

TEST(Polling, MalformedInputClosesOnlyThatSession) {
  TestServer t(raw_config());
  Polling bystander(t.port);
  const std::vector<std::string> bad = {
      "9",                                                       // unknown engine packet
      "",                                                        // empty record
      "42/test,not json",                                        // bad JSON
      "42/test,[\"echo\"",                                       // truncated
      "42/test,[]",                                              // event without name
      "44/test,{}",                                              // CONNECT_ERROR from a client
      "451-/test,[\"echo\",{\"_placeholder\":true,\"num\":0}]",  // binary attachments are refused
      "bAQID",                                                   // binary engine message
      "bA",                                                      // broken base64
      "5",                                                       // upgrade on polling
      "42/test,[\"echo\"," + std::string(5000, '[') + "]",
  };
  for (const auto& body : bad) {
    Polling c(t.port);
    c.post(body);
    EXPECT_TRUE(c.gone()) << body;
  }
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::ParseError));
  bystander.post("42/test,[\"echo\",\"still here\"]");
  EXPECT_EQ(bystander.next(), "42/test,[\"echo\",\"still here\"]");
}

TEST(Polling, OversizedBodyClosesTheSession) {
  TestServer t(raw_config());
  Polling c(t.port), bystander(t.port);
  const std::string at_limit = "42/test,[\"echo\",\"" + std::string(100000 - 19, 'x') + "\"]";
  ASSERT_EQ(at_limit.size(), 100000u);
  EXPECT_EQ(c.post(at_limit).body, "ok");
  EXPECT_EQ(c.next().size(), 100000u);
  EXPECT_EQ(c.post(at_limit + " ").status, 413u);
  EXPECT_TRUE(c.gone_soon());
  bystander.post("42/test,[\"echo\"]");
  EXPECT_EQ(bystander.next(), "42/test,[\"echo\"]");
}

TEST(Polling, TheClientsCloseReleasesTheWaitingPollWithANoop) {
  TestServer t(raw_config());
  // The GET and the close race; a GET that came too late finds no session and the round is repeated, each
  // time giving the GET a little longer to arrive first (a loaded machine may start its thread late).
  bool released = false;
  for (int round = 0; round < 50 && !released; ++round) {
    Polling c(t.port);
    auto waiting = std::async(std::launch::async, [&] { return c.get(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * round));
    EXPECT_EQ(c.post("1").body, "ok");
    const auto answer = waiting.get();
    if (answer.body == R"({"code":1,"message":"Session ID unknown"})") continue;
    EXPECT_EQ(answer.body, "6");
    released = true;
  }
  EXPECT_TRUE(released);
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportClose));
}

TEST(Polling, SessionWithoutNamespaceIsClosedAfterTheConnectTimeout) {
  auto config = raw_config();
  config.connect_timeout = std::chrono::milliseconds(200);
  TestServer t(config);
  Polling c(t.port, false);
  EXPECT_EQ(c.get().body, "1");  // the waiting poll learns of the close
  EXPECT_TRUE(c.gone());
}

TEST(Polling, SilentPeerIsClosedAfterThePingTimeout) {
  auto config = raw_config();
  // The first ping must come after the join's reply, or it shares that payload and this poll never sees it.
  config.ping_interval = std::chrono::milliseconds(1000);
  config.ping_timeout = std::chrono::milliseconds(100);
  TestServer t(config);
  Polling c(t.port);
  EXPECT_EQ(c.get().body, "2");
  ASSERT_TRUE(t.wait_for_reason(DisconnectReason::PingTimeout));
  // The disconnect handlers may run before the session is dropped from the table: poll until it is.
  EXPECT_TRUE(c.gone_soon());
}

TEST(Http, OnlyLoopbackNamesWithTheServersPortAreServed) {
  TestServer t(raw_config());
  const std::string port = std::to_string(t.port);
  struct Case {
    std::string host;
    unsigned status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"[::1]:" + port, 200},
      {"evil.example:" + port, 403},
      {"127.0.0.1", 403},
      {"localhost:1" + port, 403},
      {"127.0.0.1:" + port + "0", 403},
      {"localhost.evil.example:" + port, 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(t.port, http::verb::get, "/", {}, {{"Host", c.host}}).status, c.status) << c.host;
    EXPECT_EQ(request(t.port, http::verb::get, "/socket.io/?EIO=4&transport=polling", {}, {{"Host", c.host}})
                  .status,
              c.status)
        << c.host;
  }
}

TEST(Polling, NamespacesRefusedWithConnectError) {
  TestServer t(raw_config());
  Polling c(t.port, false);
  c.post("40/nope,");
  EXPECT_EQ(c.next(), R"(44/nope,{"message":"Invalid namespace"})");
  c.post("40");
  EXPECT_EQ(c.next(), R"(44{"message":"Invalid namespace"})");
  c.post("40/test,{\"refuse\":true}");
  EXPECT_EQ(c.next(), R"(44/test,{"message":"refused by test"})");
  EXPECT_EQ(t.ns.count(), 0u);
  c.post("40/test,{\"token\":\"x\"}");
  EXPECT_EQ(c.next().substr(0, 15), "40/test,{\"sid\":");
  EXPECT_EQ(t.ns.sockets().size(), 1u);
}

// A raw WebSocket-only session joined to "/test".
struct RawWs {
  asio::io_context io;
  beast::websocket::stream<tcp::socket> ws{io};
  explicit RawWs(std::uint16_t port) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/socket.io/?EIO=4&transport=websocket");
    EXPECT_EQ(read().substr(0, 1), "0");
    send("40/test,");
    EXPECT_EQ(read().substr(0, 8), "40/test,");
  }
  void send(const std::string& text) { ws.write(asio::buffer(text)); }
  std::string read() {
    beast::flat_buffer b;
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
  bool closed_by_server() {
    try {
      for (;;) read();
    } catch (const boost::system::system_error&) {
      return true;
    }
  }
};

TEST(WebSocket, OversizedAndMalformedMessagesCloseOnlyTheirSession) {
  TestServer t(raw_config());
  RawWs bystander(t.port);
  {
    RawWs big(t.port);
    big.send("42/test,[\"echo\",\"" + std::string(100001, 'x') + "\"]");
    EXPECT_TRUE(big.closed_by_server());
    EXPECT_EQ(big.ws.reason().code, beast::websocket::close_code::too_big);
  }
  for (const std::string& bad :
       std::vector<std::string>{"42/test,{", "7", "42/test,[\"echo\"," + std::string(1000, '[')}) {
    RawWs c(t.port);
    c.send(bad);
    EXPECT_TRUE(c.closed_by_server()) << bad;
  }
  {
    RawWs binary(t.port);
    binary.ws.binary(true);
    binary.send("\x04\x01");
    EXPECT_TRUE(binary.closed_by_server());
  }
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::ParseError));
  bystander.send("42/test,1[\"echo\",\"ok\"]");
  EXPECT_EQ(bystander.read(), "43/test,1[\"ok\"]");
}

TEST(WebSocket, UnmaskedFrameIsAProtocolError) {
  TestServer t(raw_config());
  RawWs c(t.port);
  asio::write(c.ws.next_layer(), asio::buffer(std::string_view("\x81\x01x")));
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_EQ(c.ws.reason().code, beast::websocket::close_code::protocol_error);
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportError));
}

TEST(WebSocket, AnswersPingsAndJoinsFragmentedMessages) {
  TestServer t(raw_config());
  RawWs c(t.port);
  std::string pong;
  c.ws.control_callback([&](beast::websocket::frame_type kind, beast::string_view payload) {
    if (kind == beast::websocket::frame_type::pong) pong = std::string(payload);
  });
  c.ws.ping("hb");
  const std::string message = "42/test,1[\"echo\",\"ok\"]";
  c.ws.write_some(false, asio::buffer(message.substr(0, 10)));
  c.ws.write_some(true, asio::buffer(message.substr(10)));
  EXPECT_EQ(c.read(), "43/test,1[\"ok\"]");
  EXPECT_EQ(pong, "hb");
}

TEST(WebSocket, QueuedPacketsArriveWholeAndInOrder) {
  TestServer t(raw_config());
  RawWs c(t.port);
  const std::string large(70'000, 'L');  // needs the longest frame header
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(t.ns.emit("news", {i, i == 50 ? large : std::string("s")}).ok()) << i;
  for (int i = 0; i < 100; ++i) {
    const std::string expected =
        "42/test,[\"news\"," + std::to_string(i) + ",\"" + (i == 50 ? large : "s") + "\"]";
    ASSERT_EQ(c.read(), expected) << i;
  }
}

TEST(Upgrade, PollsDuringTheProbeGetNoopsAndTheSessionKeepsOneWebSocket) {
  TestServer t(raw_config());
  Polling c(t.port);
  asio::io_context io;
  beast::websocket::stream<tcp::socket> probe{io};
  probe.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), t.port));
  probe.handshake("127.0.0.1:" + std::to_string(t.port),
                  "/socket.io/?EIO=4&transport=websocket&sid=" + c.sid);
  probe.write(asio::buffer(std::string("2probe")));
  beast::flat_buffer b;
  probe.read(b);
  EXPECT_EQ(beast::buffers_to_string(b.data()), "3probe");
  b.clear();
  // Queued data waits for the new transport: the polls in between carry only noops.
  ASSERT_TRUE(t.ns.emit("news", {1}).ok());
  EXPECT_EQ(c.get().body, "6");
  EXPECT_EQ(c.get().body, "6");
  probe.write(asio::buffer(std::string("5")));
  probe.read(b);
  EXPECT_EQ(beast::buffers_to_string(b.data()), "42/test,[\"news\",1]");
  EXPECT_EQ(c.get().status, 400u);  // polling is over for this session

  // A second WebSocket with the same id is opened, then closed at once.
  beast::websocket::stream<tcp::socket> extra{io};
  extra.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), t.port));
  boost::system::error_code ec;
  extra.handshake("127.0.0.1:" + std::to_string(t.port), "/socket.io/?EIO=4&transport=websocket&sid=" + c.sid,
                  ec);
  ASSERT_FALSE(ec) << ec.message();
  beast::flat_buffer eb;
  extra.read(eb, ec);
  EXPECT_TRUE(ec) << "the extra WebSocket stays open";
  EXPECT_EQ(eb.size(), 0u) << "the extra WebSocket got data";
  // The upgraded session is unharmed.
  probe.write(asio::buffer(std::string("42/test,1[\"echo\",\"ok\"]")));
  b.clear();
  probe.read(b);
  EXPECT_EQ(beast::buffers_to_string(b.data()), "43/test,1[\"ok\"]");
}

TEST(Namespaces, SocketsLeaveFromAnyPlaceAndTheRestKeepTheirOrder) {
  TestServer t(raw_config());
  std::vector<std::unique_ptr<Polling>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<Polling>(t.port));
  auto before = t.ns.sockets();
  ASSERT_EQ(before.size(), 6u);
  for (int i : {3, 0, 5}) clients[static_cast<std::size_t>(i)]->post("41/test,");
  const std::vector<SocketId> rest = {before[1], before[2], before[4]};
  EXPECT_EQ(t.ns.sockets(), rest);
  for (const auto& id : rest) EXPECT_TRUE(t.ns.socket(id).has_value());
  EXPECT_FALSE(t.ns.socket(before[3]).has_value());
  EXPECT_EQ(t.ns.emit("n", {1}).sent, 3u);
}

// Threads that emit at once to every socket, by each way there is: every packet arrives once and each
// thread's in the order it sent them, and every acknowledgement asked meanwhile is collected whole.
TEST(Namespaces, EmitsFromSeveralThreadsAtOnceArriveInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kEach = 120;  // per thread: plain, socket, waiting and acknowledged emits in turn
  constexpr int kAsked = kThreads * kEach / 4;
  TestServer t(raw_config());
  RawWs a(t.port), b(t.port);
  const auto ids = t.ns.sockets();
  ASSERT_EQ(ids.size(), 2u);
  std::atomic<int> collected{0}, answered_by_all{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < kEach; ++i) {
        const Args args{k, i};
        switch (i % 4) {
          case 0:
            t.ns.emit("n", args);
            break;
          case 1:
            for (const auto& id : ids) t.ns.socket(id)->emit("n", args);
            break;
          case 2:
            asio::co_spawn(t.runtime.io(), t.ns.emit_waiting(Targets::all(), "n", args), asio::use_future)
                .get();
            break;
          default:
            t.ns.emit_with_ack(Targets::all(), "n", args, std::chrono::seconds(20),
                               [&](std::vector<AckReply> r) {
                                 if (r.size() == 2 && r[0].status == AckStatus::Answered &&
                                     r[1].status == AckStatus::Answered)
                                   ++answered_by_all;
                                 ++collected;
                               });
        }
      }
    });
  }
  // Each client answers what asks for an answer and keeps every thread's numbers in arrival order.
  auto read_all = [](RawWs& c) {
    std::vector<std::vector<int>> got(kThreads);
    for (int n = 0; n < kThreads * kEach; ++n) {
      const auto p = c.read();
      if (p.rfind("42/test,", 0) != 0) {
        ADD_FAILURE() << p;
        break;
      }
      const auto bracket = p.find('[');
      if (bracket > 8) c.send("43/test," + p.substr(8, bracket - 8) + "[]");
      const auto event = nlohmann::json::parse(p.substr(bracket));
      got.at(event.at(1).get<std::size_t>()).push_back(event.at(2).get<int>());
    }
    return got;
  };
  auto got_b = std::async(std::launch::async, [&] { return read_all(b); });
  const auto got_a = read_all(a);
  std::vector<int> expected(kEach);
  std::iota(expected.begin(), expected.end(), 0);
  for (const auto& got : {got_a, got_b.get()})
    for (int k = 0; k < kThreads; ++k)
      EXPECT_EQ(got[static_cast<std::size_t>(k)], expected) << "thread " << k;
  for (auto& thread : threads) thread.join();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (collected < kAsked && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(collected, kAsked);
  EXPECT_EQ(answered_by_all, kAsked);
}

TEST(WebSocket, PeerCloseIsAnsweredThenTheConnectionEnds) {
  TestServer t(raw_config());
  RawWs c(t.port);
  // The client's close returns cleanly only after the server's close frame and then its end of stream.
  boost::system::error_code ec;
  c.ws.close(beast::websocket::close_code::normal, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportClose));
}

// The peak resident size of this process, in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// One final text (or ping) frame as a client sends it; the zero masking key leaves the payload as it is.
std::string client_frame(std::string_view payload, unsigned char opcode = 0x1) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    f.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(payload.size() >> 8));
    f.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8)
      f.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
  }
  f.append(4, '\0');
  f.append(payload);
  return f;
}

// Writes `frame` n times without ever reading; stops when the server drops the connection.
void write_without_reading(RawWs& c, const std::string& frame, int n) {
  const int fd = c.ws.next_layer().native_handle();
  for (int i = 0; i < n; ++i) {
    for (std::size_t off = 0; off < frame.size();) {
      const ssize_t w = ::send(fd, frame.data() + off, frame.size() - off, MSG_NOSIGNAL);
      if (w <= 0) return;
      off += static_cast<std::size_t>(w);
    }
  }
}

// A close frame is answered by what it holds: a code no peer may send is a protocol error, a reason that is
// not UTF-8 an invalid payload.
TEST(WebSocket, APeersCloseIsAnsweredByItsCodeAndReason) {
  TestServer t(raw_config());
  const struct {
    std::string payload;
    beast::websocket::close_code answer;
  } cases[] = {
      {std::string("\x03\xe7", 2), beast::websocket::close_code::protocol_error},       // 999
      {std::string("\x03\xed", 2), beast::websocket::close_code::protocol_error},       // 1005
      {std::string("\x03\xe8\xFF\xFE", 4), beast::websocket::close_code::bad_payload},  // 1000, not UTF-8
      {std::string("\x0f\xa0ok", 4), beast::websocket::close_code::normal},             // 4000
  };
  for (const auto& c : cases) {
    RawWs peer(t.port);
    write_without_reading(peer, client_frame(c.payload, 0x8), 1);
    EXPECT_TRUE(peer.closed_by_server());
    EXPECT_EQ(peer.ws.reason().code, c.answer) << ::testing::PrintToString(c.payload);
  }
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportClose));
}

struct FloodCase {
  const char* name;
  std::string frame;  // what a WebSocket peer writes over and over; empty: a polling peer posting pings
  int count;
};

// Pongs, acknowledgements and our answers to WebSocket pings all count towards one bound per session: a
// peer that sends and never reads is closed once it passes it, and the server holds no more than that.
TEST(Bound, APeerThatSendsAndNeverReadsIsClosedAtTheSessionsBound) {
  const std::string big(90'000, 'x');
  const FloodCase cases[] = {
      {"engine pings with data", client_frame("2" + big), 3000},
      {"events asking for large acknowledgements", client_frame("42/test,1[\"echo\",\"" + big + "\"]"), 3000},
      {"WebSocket pings", client_frame(std::string(125, 'p'), 0x9), 300'000},
      {"polling pings with data", "", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = raw_config();
    config.max_session_bytes = 1 << 20;
    config.max_session_packets = 2000;
    config.max_session_bytes_reading = 4 << 20;
    TestServer t(config);
    RawWs bystander(t.port);
    const long before = peak_rss_kib();
    if (c.frame.empty()) {
      Polling p(t.port);
      for (int i = 0; i < c.count && p.post("2" + big).status == 200; ++i) {
      }
      EXPECT_TRUE(p.gone_soon());
    } else {
      RawWs flood(t.port);
      write_without_reading(flood, c.frame, c.count);
    }
    EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportError));
    // Up to 270 MB were sent; the server held about the 1 MiB bound (the kernel's buffers and the
    // allocator's slack for messages in flight aside).
    EXPECT_LT(peak_rss_kib() - before, 128 * 1024);
    bystander.send("42/test,1[\"echo\",\"ok\"]");
    EXPECT_EQ(bystander.read(), "43/test,1[\"ok\"]");
  }
}

// A peer that reads gets a burst whole however far it goes past the session's bound; the bound only
// closes peers that do not read.
TEST(Bound, ABurstBeyondTheBoundReachesAReadingPeerWhole) {
  for (const bool websocket : {true, false}) {
    SCOPED_TRACE(websocket ? "WebSocket" : "polling");
    auto config = raw_config();
    config.ack_timeout = std::chrono::seconds(20);  // how long the end mark may wait for room
    config.max_session_packets = 1000;
    config.max_session_bytes = 16 * 1024;
    TestServer t(config);
    std::optional<RawWs> ws;
    std::optional<Polling> polling;
    if (websocket)
      ws.emplace(t.port);
    else
      polling.emplace(t.port);
    constexpr int n = 5000;
    // One handler emits them all before any writer can run, then a task's emit marks the end.
    asio::post(t.runtime.io(), [&t] {
      for (int i = 0; i < n; ++i) (void)t.ns.emit("n", {i});
      asio::co_spawn(t.runtime.io(), t.ns.emit_waiting(Targets::all(), std::string("end"), Args{-1}),
                     asio::detached);
    });
    std::vector<int> got;
    if (websocket) {
      for (std::string m = ws->read(); m != "42/test,[\"end\",-1]"; m = ws->read())
        got.push_back(nlohmann::json::parse(m.substr(8)).at(1).get<int>());
    } else {
      got = drain_events(*polling, n + 1);
      if (!got.empty() && got.back() == -1) got.pop_back();
    }
    std::vector<int> expected(n);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(t.ns.count(), 1u);
  }
}

// An emit that takes a session past its bound says so at once, whoever emits: it is not queued, the
// session closes, and nothing after it is queued either. The peer never reads, and the emits run in one
// handler on the one worker, so no write can make room between them.
TEST(Bound, AnEmitPastTheBoundFailsAtOnce) {
  constexpr std::size_t kBound = 20;
  struct EmitCase {
    const char* name;
    std::function<bool(TestServer&)> emit;  // true: queued
  };
  const EmitCase cases[] = {
      {"socket", [](TestServer& t) { return t.ns.socket(t.ns.sockets().front())->emit("n", {1}); }},
      {"namespace",
       [](TestServer& t) {
         const auto result = t.ns.emit("n", {1});
         EXPECT_EQ(result.sent + result.failed.size(), 1u);
         return result.ok();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = raw_config();
    config.max_session_packets = kBound;
    config.max_session_bytes_reading = 0;  // no leeway for a peer that reads
    TestServer t(config);
    RawWs peer(t.port);
    std::promise<std::vector<bool>> queued;
    asio::post(t.runtime.io(), [&] {
      std::vector<bool> results;
      for (std::size_t i = 0; i < kBound + 5; ++i) results.push_back(c.emit(t));
      queued.set_value(results);
    });
    std::vector<bool> expected(kBound + 5, false);
    std::fill_n(expected.begin(), kBound, true);
    EXPECT_EQ(queued.get_future().get(), expected);
    EXPECT_TRUE(t.wait_for_reason(DisconnectReason::TransportError));
  }
}

// On the one worker the program runs, a task that keeps it (the live events' task during a burst) gets what
// it emitted written once it gives the worker back, in order and while it still runs, not only when it
// ends. Its suspensions are short turns (a post each), as a burst's are: the write may take a few turns
// of the worker's queue, so the task yields until the peer has read the round.
TEST(WebSocket, WhatATaskThatKeepsItsWorkerEmitsGoesOutWhileItYields) {
  TestServer t(raw_config());
  RawWs c(t.port);
  constexpr int kRounds = 3;
  constexpr int kEach = 4;
  std::atomic<bool> read[kRounds] = {};
  std::promise<bool> seen_meanwhile[kRounds];
  asio::co_spawn(
      t.runtime.io(),
      [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        for (int round = 0; round < kRounds; ++round) {
          for (int i = 0; i < kEach; ++i) (void)t.ns.emit("n", {round * kEach + i});
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!read[round] && std::chrono::steady_clock::now() < give_up)
            co_await asio::post(executor, asio::use_awaitable);
          seen_meanwhile[round].set_value(read[round].load());
        }
      },
      asio::detached);
  for (int round = 0; round < kRounds; ++round) {
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(c.read(), "42/test,[\"n\"," + std::to_string(round * kEach + i) + "]");
    read[round] = true;
    EXPECT_TRUE(seen_meanwhile[round].get_future().get())
        << "round " << round << " waited for the task to end";
  }
}

TEST(Polling, OneBodyWithManyEventsGetsEveryAnswer) {
  TestServer t(raw_config());
  Polling c(t.port);
  constexpr int n = 300;
  std::string body;
  for (int i = 0; i < n; ++i) body += std::string("42/test,[\"echo\",") + std::to_string(i) + "]\x1e";
  // The last event asks for an acknowledgement: its handler runs after the others, so it marks the end.
  body += "42/test,1[\"echo\",\"end\"]";
  EXPECT_EQ(c.post(body).body, "ok");
  std::vector<int> got;
  for (bool ended = false; !ended;) {
    const auto r = c.get();
    ASSERT_EQ(r.status, 200u);
    std::size_t start = 0;
    while (start <= r.body.size()) {
      const auto end = std::min(r.body.find('\x1e', start), r.body.size());
      const auto p = r.body.substr(start, end - start);
      if (p == "2")
        c.post("3");
      else if (p == "43/test,1[\"end\"]")
        ended = true;
      else if (p.rfind("42/test,", 0) == 0)
        got.push_back(nlohmann::json::parse(p.substr(8)).at(1).get<int>());
      start = end + 1;
    }
  }
  std::vector<int> expected(n);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(got, expected);
}

// Text that is not UTF-8 is refused (1007 on a WebSocket), so no answer can carry it back.
TEST(Utf8, TextThatIsNotUtf8ClosesTheSessionAndIsNeverEchoed) {
  TestServer t(raw_config());
  {
    RawWs fine(t.port);
    fine.send("2\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(fine.read(), "3\xC3\xA9\xF0\x9F\x98\x80");
  }
  for (const std::string bad :
       {"2\xFF\xC0", "40/w\xC3(,", "42/test,[\"echo\",\"\xED\xA0\x80\"]", "2\xE2\x82"}) {
    RawWs c(t.port);
    write_without_reading(c, client_frame(bad), 1);
    EXPECT_TRUE(c.closed_by_server()) << bad;
    EXPECT_EQ(c.ws.reason().code, beast::websocket::close_code::bad_payload) << bad;
  }
  EXPECT_TRUE(t.wait_for_reason(DisconnectReason::ParseError));
  Polling bystander(t.port);
  for (const std::string bad : {"2\xFF\xC0", "40/w\xC3(,"}) {
    Polling c(t.port, false);
    EXPECT_EQ(c.post(bad).status, 400u) << bad;
    EXPECT_TRUE(c.gone()) << bad;
  }
  bystander.post("2\xC3\xA9");
  EXPECT_EQ(bystander.get().body, "3\xC3\xA9");
}

}  // namespace
}  // namespace vortiq::servers::socketio::testing
