// The wire protocol driven by hand: error answers, limits, malformed input, buffering.
#include "test_server.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <poll.h>

#include <future>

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
  req.set(http::field::host, "127.0.0.1");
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
        if (p == "2") pinged = true;
        else rest += (rest.empty() ? "" : "|") + p;
        start = end + 1;
      }
      if (pinged) post("3");
      if (!rest.empty()) return rest;
    }
  }
  bool gone() const { return get().body == R"({"code":1,"message":"Session ID unknown"})"; }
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
        ErrorCase{"UnknownTransport", http::verb::get, "/socket.io/?EIO=4&transport=flash", {}, 400, R"({"code":0,"message":"Transport unknown"})"},
        ErrorCase{"OldProtocol", http::verb::get, "/socket.io/?EIO=3&transport=polling", {}, 400, R"({"code":5,"message":"Unsupported protocol version"})"},
        ErrorCase{"NoProtocol", http::verb::get, "/socket.io/?transport=polling", {}, 400, R"({"code":5,"message":"Unsupported protocol version"})"},
        ErrorCase{"UnknownSid", http::verb::get, "/socket.io/?EIO=4&transport=polling&sid=nope", {}, 400, R"({"code":1,"message":"Session ID unknown"})"},
        ErrorCase{"PostHandshake", http::verb::post, "/socket.io/?EIO=4&transport=polling", {}, 400, R"({"code":2,"message":"Bad handshake method"})"},
        ErrorCase{"WebSocketWithoutUpgrade", http::verb::get, "/socket.io/?EIO=4&transport=websocket", {}, 400, R"({"code":3,"message":"Bad request"})"},
        ErrorCase{"ForeignOrigin", http::verb::get, "/socket.io/?EIO=4&transport=polling", {{"Origin", "http://evil.example"}}, 403, R"({"code":4,"message":"Forbidden"})"},
        ErrorCase{"ForeignOriginRoot", http::verb::get, "/", {{"Origin", "http://evil.example"}}, 403, "Forbidden"},
        ErrorCase{"Root", http::verb::get, "/", {}, 200, "Hello, World!"},
        ErrorCase{"RootFromOverlayOrigin", http::verb::get, "/", {{"Origin", "http://127.0.0.1:8102"}}, 200, "Hello, World!"},
        ErrorCase{"Elsewhere", http::verb::get, "/other", {}, 404, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Http, PermissiveCorsHeadersOnRootAndPreflight) {
  TestServer t(raw_config());
  const auto root = request(t.port, http::verb::get, "/");
  EXPECT_EQ(root.raw[http::field::access_control_allow_origin], "*");
  EXPECT_EQ(root.raw[http::field::access_control_expose_headers], "*");
  const auto pre = request(t.port, http::verb::options, "/socket.io/?EIO=4&transport=polling",
                           {}, {{"Origin", "http://localhost:8102"}, {"Access-Control-Request-Method", "POST"}});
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
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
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
  // Two packets in one body, both answered. Their handlers are separate tasks that may overlap,
  // so the answers may come in either order.
  EXPECT_EQ(c.post("42/test,[\"echo\",1]\x1e" "42/test,[\"echo\",\"two\"]").body, "ok");
  auto got = c.next();
  if (got.find('|') == std::string::npos) got += "|" + c.next();
  const std::string one = "42/test,[\"echo\",1]", two = "42/test,[\"echo\",\"two\"]";
  EXPECT_TRUE(got == one + "|" + two || got == two + "|" + one) << got;
  EXPECT_EQ(c.post("42/test,5[\"echo\",{\"a\":[1]}]").body, "ok");
  EXPECT_EQ(c.next(), "43/test,5[{\"a\":[1]}]");

  // Without a GET the buffer holds 128 packets; the next emit fails for that socket only.
  for (int i = 0; i < 128; ++i) ASSERT_EQ(t.ns.emit("n", {i}).sent, 1u) << i;
  const auto full = t.ns.emit("n", {128});
  EXPECT_EQ(full.sent, 0u);
  ASSERT_EQ(full.failed.size(), 1u);
  const auto body = c.get().body;
  EXPECT_EQ(std::count(body.begin(), body.end(), '\x1e'), 127);
  EXPECT_EQ(t.ns.emit("n", {129}).sent, 1u);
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

TEST(Polling, MalformedInputClosesOnlyThatSession) {
  TestServer t(raw_config());
  Polling bystander(t.port);
  const std::vector<std::string> bad = {
      "9",                                   // unknown engine packet
      "",                                    // empty record
      "42/test,not json",                    // bad JSON
      "42/test,[\"echo\"",                   // truncated
      "42/test,[]",                          // event without name
      "44/test,{}",                          // CONNECT_ERROR from a client
      "451-/test,[\"echo\",{\"_placeholder\":true,\"num\":0}]",  // binary attachments are refused
      "bAQID",                               // binary engine message
      "bA",                                  // broken base64
      "5",                                   // upgrade on polling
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
  EXPECT_TRUE(c.gone());
  bystander.post("42/test,[\"echo\"]");
  EXPECT_EQ(bystander.next(), "42/test,[\"echo\"]");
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
  EXPECT_TRUE(c.gone());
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
    ws.handshake("127.0.0.1", "/socket.io/?EIO=4&transport=websocket");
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
  for (const std::string& bad : std::vector<std::string>{"42/test,{", "7", "42/test,[\"echo\"," + std::string(1000, '[')}) {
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
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(t.ns.emit("news", {i, i == 50 ? large : std::string("s")}).ok()) << i;
  for (int i = 0; i < 100; ++i) {
    const std::string expected = "42/test,[\"news\"," + std::to_string(i) + ",\"" + (i == 50 ? large : "s") + "\"]";
    ASSERT_EQ(c.read(), expected) << i;
  }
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

}  // namespace
}  // namespace vortiq::servers::socketio::testing
