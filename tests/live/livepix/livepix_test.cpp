// The donation-service client against loopback stand-ins of the service: its web API (HTTP) and its push
// socket (WebSocket), speaking the service's frames; donations go through the real trigger list and
// executor to recorded steps.
#include "vortiq/live/livepix/livepix.hpp"
#include "vortiq/live/livepix/push_socket.hpp"

#include "actions/executor/support/trigger_program.hpp"
#include "live/support/ws_server.hpp"
#include "platform/http/test_server.hpp"
#include "rt/test_support.hpp"
#include "vortiq/actions/executor/live/live.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace {

using nlohmann::json;
namespace lp = vortiq::live::livepix;
namespace lt = vortiq::live::testing;
namespace ht = vortiq::platform::http::testing;
namespace fake = vortiq::platform::framework::fake;
namespace ex = vortiq::actions::executor;
namespace rtt = vortiq::rt::testing;
using Awaitable = boost::asio::awaitable<void>;

// Throws on text that is not JSON, so a malformed first frame ends the test with an exception.
json frame_json(const lt::WsFrame& frame) {
  return json::parse(frame.text);
}

// The donation sits two "data" levels down, at message.payload.data.data. `id` is JSON and not a
// string because the confirmation must return it in its own type: "k7" as text, 8 as a number. A
// null `time` leaves the field out instead of sending "time":null.
std::string notification(const json& id, const json& donation, const json& time = nullptr) {
  json message = {{"event", "notification:show"}, {"payload", {{"data", {{"data", donation}}}}}};
  if (!time.is_null()) message["time"] = time;
  return json{{"id", id}, {"message", message}}.dump();
}

// `value` is JSON so that whole and fractional amounts pass through alike; the tests expect 10 and
// 3.5 to arrive as the same numbers.
json donation(json value, std::string author = "Ana") {
  return {
      {"amount", {{"value", std::move(value)}, {"currency", "BRL"}}}, {"author", author}, {"message", "oi"}};
}

// The client must still report such a donation, with a null currency.
json donation_without_currency() {
  json given = donation(3.5, "Bia");
  given["amount"].erase("currency");
  return given;
}

// Filled on the server's thread and read on the test's, so both sides take the mutex.
struct Frames {
  std::mutex mutex;
  std::vector<lt::WsFrame> values;
  void keep(lt::WsFrame frame) {
    std::lock_guard lock(mutex);
    values.push_back(std::move(frame));
  }
};

// Reads one frame into `got`.
Awaitable keep_next(Frames* got, lt::WsSession& s) {
  // Awaited before keep() takes the lock, so the mutex is never held while the coroutine is
  // suspended.
  auto frame = co_await lt::ws_read(s);
  got->keep(std::move(frame));
}

// Opening frames, a ping, frames to ignore, and notifications with and without a donation object.
Awaitable protocol_script(Frames* got, lt::WsSession& s) {
  // The authentication and three subscriptions come first and fill places 0 to 3; the answers to
  // the script start at place 4.
  for (int i = 0; i < 4; ++i) co_await keep_next(got, s);
  co_await lt::ws_send(s, R"({"message":{"event":"ping","payload":7,"time":1}})");
  co_await keep_next(got, s);
  // Nothing is read after this frame or the next two. An answer to one of them would be taken for
  // the confirmation of "s1" and fail the check of frame 5.
  co_await lt::ws_send(s, notification("t1", donation(99)), false);  // a text frame: ignored
  co_await lt::ws_send(s, "not json");
  co_await lt::ws_send(s, R"({"message":{"event":"other","time":3}})");
  // The inner data is a string, not an object: the client confirms the notification but reports no
  // donation.
  co_await lt::ws_send(s, notification("s1", "only text", 4));
  co_await keep_next(got, s);
  co_await lt::ws_send(s, notification("k7", donation(10), 5));
  co_await keep_next(got, s);
  // A numeric id, whose confirmation must carry 8 and not "8".
  co_await lt::ws_send(s, notification(8, donation_without_currency(), 6));
  co_await keep_next(got, s);
}

// Connection n: the opening frames, a donation of 10 × (n + 1) and one below the trigger's minimum; the
// first connection then ends, the later ones stay until the client closes.
Awaitable reconnect_script(lt::WsSession& s, int index) {
  for (int i = 0; i < 4; ++i) co_await lt::ws_read(s);
  // Connection 0 sends 10 from "N0", connection 1 sends 20 from "N1". Both pass the minimum of 5,
  // and the name tells which connection a run came from.
  co_await lt::ws_send(
      s, notification("d" + std::to_string(index), donation(10 * (index + 1), "N" + std::to_string(index))));
  co_await lt::ws_read(s);  // its confirmation
  // An amount of 1 is confirmed like the others but must run no action. Reading that confirmation
  // shows that the client got the frame before the connection ends.
  co_await lt::ws_send(s, notification("small", donation(1)));
  co_await lt::ws_read(s);
  // Returning on connection 0 makes the server close it, which is what forces the client to
  // reconnect.
  if (index > 0) co_await lt::ws_read_until_closed(s);
}

// The second connection carries one donation; every connection stays until the client closes it.
Awaitable replace_script(lt::WsSession& s, int index) {
  for (int i = 0; i < 4; ++i) co_await lt::ws_read(s);
  // Index 0 belongs to the client that gets replaced, index 1 to its replacement, so a run for
  // "Once" can only come from the new client.
  if (index == 1) {
    co_await lt::ws_send(s, notification("once", donation(50, "Once")));
    co_await lt::ws_read(s);
  }
  // Ends by the exception of the failed read once the client has closed.
  co_await lt::ws_read_until_closed(s);
}

// For tests whose client should end before it opens a socket. A connection that came anyway would
// be closed after its handshake and still be counted.
Awaitable silent_script(lt::WsSession&, int) {
  co_return;
}

struct Collected {
  std::mutex mutex;
  std::vector<json> values;
};
// The coroutine holds its own reference to the target, so the target lives as long as a donation
// is being stored. There is no suspension under the lock.
vortiq::rt::Task<void> collect(std::shared_ptr<Collected> into, json value) {
  std::lock_guard lock(into->mutex);
  into->values.push_back(std::move(value));
  co_return;
}

// The program with one trigger: a donation of at least 5 runs the action "thanks".
class Livepix : public ex::testing::TriggerProgram {
 protected:
  // Runs once for the suite: the tests share the program, its page and its recorded steps. Each
  // test therefore has to read the states it causes, or the next one would find them first.
  static void SetUpTestSuite() {
    start_program(fake::test_context());
    add_trigger(R"({"type":"pix","amount":{"min":5}})", {add_action("thanks")});
    lp::livepix_connected_flag();
    // Each get() waits until the listener is registered, so a state published by the first connect
    // can't be missed.
    main->page().listen("c::livepix::connected::post").get();
    main->page().listen("notification::notify").get();
    main->page().listen("event_triggered").get();
  }

  // The web API: the widget "AbC_d-9" of user 123 and its push token.
  static std::map<std::string, ht::TestServer::Handler> web_api() {
    // The keys are the exact paths the client has to ask for; a wrongly cut widget identifier
    // would match neither.
    return {
        {"/widgets/AbC_d-9",
         [](ht::tcp::socket& s, const ht::ServerRequest& r) {
           return ht::TestServer::reply(s, r, 200, R"({"userId":123})");
         }},
        {"/pubsub/widget/AbC_d-9",
         [](ht::tcp::socket& s, const ht::ServerRequest& r) {
           return ht::TestServer::reply(s, r, 200, R"({"token":"tk"})");
         }},
    };
  }

  // The variables hold for the whole process, so a test calls this before it connects, and the
  // overwrite flag replaces the addresses of the test before. setenv copies its arguments, so the
  // temporary strings may end here.
  static void point_at(const ht::TestServer& api, const lt::WsServer& socket) {
    setenv("VORTIQ_DONATION_API_URL", api.url("").c_str(), 1);
    setenv("VORTIQ_DONATION_SOCKET_URL", socket.url("/ws").c_str(), 1);
  }

  // The states published from now on, until `last` is published.
  static std::vector<std::string> states_until(const std::string& last) {
    // Events are consumed as they are read: two calls in a row return consecutive stretches, each
    // ending with its own `last`. The list starts empty so that an equal state from an earlier
    // call can't end the loop.
    std::vector<std::string> seen;
    while (seen.empty() || seen.back() != last) {
      // The 30 seconds apply to each event, not to the whole wait. On a timeout the shortened list
      // is returned, and the caller's comparison fails as well.
      auto event = main->page().next_event_named("c::livepix::connected::post", std::chrono::seconds(30));
      if (!event) {
        ADD_FAILURE() << "no state " << last;
        break;
      }
      seen.push_back(event->payload.get<std::string>());
    }
    return seen;
  }

  // Changes nothing but the spacing of attempts, to keep the reconnection test short. A test that
  // needs another limit sets it on the result.
  static lp::Options quick() {
    lp::Options options;
    options.attempt_spacing = std::chrono::milliseconds(50);
    return options;
  }
};

TEST_F(Livepix, WidgetIdentifierIsTheFirstRunAfterEmbed) {
  // A run ends at "/", "?" or "#". An empty run doesn't end the search: in
  // "/embed/?a/embed/second" the first "embed/" is followed by "?", so the scan goes on and finds
  // "second". "EMBED" doesn't match, and in "/embed/embed/x" the second "embed" is itself the
  // identifier.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://widget.example/embed/AbC_d-9?x=1", "AbC_d-9"},
      {"https://widget.example/a/embed/x1/more#y", "x1"},
      {"https://widget.example/embed/?x=1", std::nullopt},
      {"https://widget.example/embed//embed/?q", std::nullopt},
      {"https://widget.example/embed/?a/embed/second", "second"},
      {"https://widget.example/EMBED/abc", std::nullopt},
      {"https://widget.example/embed/embed/x", "embed"},
      {"https://widget.example/embe/embed/", std::nullopt},
      {"", std::nullopt},
      // A long paste is scanned, not matched recursively: it must not take the stack down.
      {"https://widget.example/embed/" + std::string(100'000, 'a'), std::string(100'000, 'a')},
      {"https://widget.example/embed/" + std::string(100'000, 'a') + "?x=1", std::string(100'000, 'a')},
      {"https://widget.example/" + std::string(100'000, '/'), std::nullopt},
  };
  for (const auto& [address, expected] : cases) {
    // Only the first 80 characters are shown, since some addresses are over 100,000 long.
    EXPECT_EQ(lp::livepix_widget_identifier(address), expected) << address.substr(0, 80);
  }
}

TEST_F(Livepix, OneConnectionSpeaksThePushProtocol) {
  auto got = std::make_shared<Frames>();
  // The script gets a plain pointer. `got` is declared before the server and so outlives the
  // server's thread, which writes to it.
  lt::WsServer server([got = got.get()](lt::WsSession& s, int) {
    return protocol_script(got, s);
  });  // then the server closes

  auto donations = std::make_shared<Collected>();
  bool subscribed = false;
  lp::SocketOptions options;
  options.url = server.url("/ws");
  options.on_subscribed = [&] { subscribed = true; };
  options.on_donation = [donations](json pix) { return collect(donations, std::move(pix)); };
  // Comes back once the server has ended the connection, so the list of frames is complete from
  // here on.
  rtt::run_task(vortiq::rt::io(),
                lp::livepix_init(options, json{{"token", "tk"}}, json{{"userId", 123}}, "AbC_d-9"));

  EXPECT_TRUE(subscribed);
  // One entry means one connection: livepix_init doesn't reconnect by itself.
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/ws"});
  std::vector<lt::WsFrame> frames;
  {
    std::lock_guard lock(got->mutex);
    frames = got->values;
  }
  // Four opening frames, one pong and three confirmations. The check must stop the test here,
  // because the lines below index up to 7.
  ASSERT_EQ(frames.size(), 8u);
  for (const auto& frame : frames) EXPECT_TRUE(frame.binary) << frame.text;
  // The client picks the time when it connects, so it is taken from the first frame and required
  // in the other three as well.
  const json time = frame_json(frames[0])["message"]["time"];
  EXPECT_TRUE(time.is_number_integer());
  // The text is compared, not the parsed JSON, so the order of the keys and the spacing count too.
  EXPECT_EQ(frames[0].text,
            R"({"message":{"event":"auth","payload":"tk","time":)" + time.dump() + R"(,"type":1}})");
  EXPECT_EQ(frames[1].text, R"({"message":{"event":"subscribe","payload":"widget:AbC_d-9","time":)" +
                                time.dump() + R"(,"type":1}})");
  EXPECT_EQ(frames[2].text,
            R"({"message":{"event":"subscribe","payload":"user:widgets:notification:123","time":)" +
                time.dump() + R"(,"type":1}})");
  EXPECT_EQ(frames[3].text, R"({"message":{"event":"subscribe","payload":"user:widgets:123","time":)" +
                                time.dump() + R"(,"type":1}})");
  EXPECT_EQ(frames[4].text, R"({"message":{"event":"pong","payload":7,"time":1,"type":1}})");
  // The text frame, the garbage and the unknown event got nothing; every binary notification its
  // confirmation.
  EXPECT_EQ(frames[5].text, R"({"message":{"event":"confirmation","payload":"s1","time":4,"type":1}})");
  EXPECT_EQ(frames[6].text, R"({"message":{"event":"confirmation","payload":"k7","time":5,"type":1}})");
  EXPECT_EQ(frames[7].text, R"({"message":{"event":"confirmation","payload":8,"time":6,"type":1}})");

  // Donations are handled apart from the connection and may still be on their way when it has
  // ended.
  rtt::wait_until(
      [&] {
        std::lock_guard lock(donations->mutex);
        return donations->values.size() >= 2;
      },
      "donations");
  // Taken only after the wait, whose condition locks the same mutex itself.
  std::lock_guard lock(donations->mutex);
  // A set, because the two donations may finish in either order. "only text" must add no third
  // element, and the missing currency shows as null.
  const std::set<json> expected = {
      json{{"amount", 10}, {"currency", "BRL"}, {"username", "Ana"}, {"message", "oi"}},
      json{{"amount", 3.5}, {"currency", nullptr}, {"username", "Bia"}, {"message", "oi"}},
  };
  EXPECT_EQ(std::set<json>(donations->values.begin(), donations->values.end()), expected);
}

// nested(2) is "[[]]": valid JSON at every depth, so the depth alone can make a reader refuse it.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A ping whose payload nests 100,000 deep is read by nothing but the depth-limited reader and left
// unanswered; the connection goes on answering the next ping.
TEST_F(Livepix, AFrameNestedTooDeepIsIgnored) {
  auto got = std::make_shared<Frames>();
  lt::WsServer server([got = got.get()](lt::WsSession& s, int) -> Awaitable {
    for (int i = 0; i < 4; ++i) co_await lt::ws_read(s);
    co_await lt::ws_send(s, R"({"message":{"event":"ping","payload":)" + nested(100000) + R"(,"time":1}})");
    // The deep value is the id here, which a confirmation would have to send back.
    co_await lt::ws_send(
        s, R"({"id":)" + nested(100000) + R"(,"message":{"event":"notification:show","time":2}})");
    co_await lt::ws_send(s, R"({"message":{"event":"ping","payload":7,"time":3}})");
    // The one read takes whatever comes first. An answer to either deep frame would land here in
    // place of the pong with payload 7 and time 3.
    co_await keep_next(got, s);
  });
  lp::SocketOptions options;
  options.url = server.url("/ws");
  rtt::run_task(vortiq::rt::io(), lp::livepix_init(options, json{{"token", "tk"}}, json{{"userId", 1}}, "w"));
  std::lock_guard lock(got->mutex);
  ASSERT_EQ(got->values.size(), 1u);
  EXPECT_EQ(got->values[0].text, R"({"message":{"event":"pong","payload":7,"time":3,"type":1}})");
}

// A widget description that nests too deep or is longer than any real one ends the client with the
// notification, as a failed request does; a long one is cut off where it passes the bound.
TEST_F(Livepix, AWidgetAnswerTooDeepOrTooLongEndsWithANotification) {
  // `widget` answers the description request; `reason` is what must follow the fixed failure text
  // in the notification.
  struct Case {
    std::string name;
    ht::TestServer::Handler widget;
    std::string reason;
  };
  const Case cases[] = {
      {"nested",
       [](ht::tcp::socket& s, const ht::ServerRequest& r) {
         // 200,000 bytes, well under the bound of 1,048,576, so it is the depth that fails and not
         // the length.
         return ht::TestServer::reply(s, r, 200, nested(100000));
       },
       "the answer is not JSON: recursion limit exceeded"},
      {"a gigabyte announced",
       [](ht::tcp::socket& s, const ht::ServerRequest&) -> boost::asio::awaitable<bool> {
         // Announces 1,073,741,824 bytes, 1024 times the bound, and sends only the start. The
         // connection then stays open, so the client has to judge by the announced length or run
         // into its timeout.
         co_await ht::TestServer::write_raw(
             s, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n{\"userId\":");
         co_await ht::TestServer::wait_forever(s);
         co_return false;
       },
       "response body larger than 1048576 bytes"},
      {"two megabytes unannounced",
       [](ht::tcp::socket& s, const ht::ServerRequest&) -> boost::asio::awaitable<bool> {
         // Without a Content-Length the body ends with the connection, so the client has to count
         // what arrives: 2 << 20 is 2,097,152 characters, about twice the bound.
         co_await ht::TestServer::write_raw(
             s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"userId\":1,\"pad\":\"" +
                    std::string(2 << 20, 'x') + "\"}");
         co_return false;
       },
       "response body larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The token request would succeed, which leaves the widget's answer as the only cause of the
    // failure.
    ht::TestServer api({{"/widgets/deep", c.widget},
                        {"/pubsub/widget/deep", [](ht::tcp::socket& s, const ht::ServerRequest& r) {
                           return ht::TestServer::reply(s, r, 200, R"({"token":"tk"})");
                         }}});
    lt::WsServer socket(silent_script);
    point_at(api, socket);
    lp::Options options = quick();
    options.request_timeout = std::chrono::seconds(5);  // the bound, not this, must end the long answer
    vortiq::rt::spawn(lp::livepix_connect("https://w.example/embed/deep", options));
    EXPECT_EQ(states_until("Disconnected"), (std::vector<std::string>{"Connecting", "Disconnected"}));
    std::optional<fake::PageEvent> told;
    // The page is shared with earlier rounds and tests, so the last notification is the one kept.
    for (const auto& event : main->page().received()) {
      if (event.event == "notification::notify") told = event;
    }
    ASSERT_TRUE(told);
    const std::string text = told->payload[0].get<std::string>();
    // Only the beginning is compared; the text may go on after the reason.
    EXPECT_TRUE(text.starts_with(std::string(lp::kWidgetFailedText) + c.reason)) << text;
    EXPECT_EQ(socket.connections(), 0);
  }
}

TEST_F(Livepix, OpeningFramesWithoutTokenOrUserId) {
  // Neither a missing token nor an odd user id stops the frames from being built: an absent value
  // is sent as null.
  const auto frames = lp::livepix_opening_frames(json::object(), json{{"userId", "u-1"}}, "w", 42);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], R"({"message":{"event":"auth","payload":null,"time":42,"type":1}})");
  // The user id is inserted as JSON text, so a string keeps its quotes, which the frame then
  // escapes. The number 123 would give "user:widgets:notification:123".
  EXPECT_EQ(
      frames[2],
      R"({"message":{"event":"subscribe","payload":"user:widgets:notification:\"u-1\"","time":42,"type":1}})");
  // An array has no "userId" field at all and is treated like an object without one.
  EXPECT_EQ(lp::livepix_opening_frames(json::object(), json::array(), "w", 1)[3],
            R"({"message":{"event":"subscribe","payload":"user:widgets:null","time":1,"type":1}})");
}

// Donations reach the trigger list and run the matched action once each, also across a reconnection;
// the web API is asked once; a disconnect ends it all.
TEST_F(Livepix, DonationsRunTheirTriggersAcrossReconnections) {
  ht::TestServer api(web_api());
  lt::WsServer socket(reconnect_script);
  point_at(api, socket);

  vortiq::rt::spawn(lp::livepix_connect("https://widget.example/embed/AbC_d-9?x=1", quick()));
  EXPECT_EQ(states_until("Connected"), (std::vector<std::string>{"Connecting", "Connected"}));
  // The same two states again, because the server ended connection 0. The client reports no
  // "Disconnected" between its own attempts.
  EXPECT_EQ(states_until("Connected"), (std::vector<std::string>{"Connecting", "Connected"}));

  auto runs = steps->take(2);
  ASSERT_EQ(runs.size(), 2u);
  // Compared as a set, since the two runs may finish in either order.
  std::set<std::string> authors;
  for (const auto& run : runs) authors.insert(run.payload["username"].get<std::string>());
  EXPECT_EQ(authors, (std::set<std::string>{"N0", "N1"}));
  auto triggered = main->page().next_event_named("event_triggered");
  ASSERT_TRUE(triggered);
  EXPECT_EQ(triggered->payload["type"], "pix");

  vortiq::rt::spawn(lp::livepix_disconnect());
  EXPECT_EQ(states_until("Disconnected"), std::vector<std::string>{"Disconnected"});
  // Two sockets but, as the paths below show, one widget and one token request: the reconnection
  // reuses the first answers.
  EXPECT_EQ(socket.connections(), 2);
  std::vector<std::string> paths;
  for (const auto& request : api.received()) paths.emplace_back(request.target());
  EXPECT_EQ(paths, (std::vector<std::string>{"/widgets/AbC_d-9", "/pubsub/widget/AbC_d-9"}));
  // Two runs were taken and none is left, so the donations of 1 ran nothing and no donation ran
  // twice.
  EXPECT_EQ(steps->count(), 0u);
}

// A second connect stops the running client first: never two sockets at once, every donation runs once.
TEST_F(Livepix, ANewConnectReplacesTheRunningClient) {
  ht::TestServer api(web_api());
  lt::WsServer socket(replace_script);
  point_at(api, socket);

  vortiq::rt::spawn(lp::livepix_connect("https://w.example/embed/AbC_d-9", quick()));
  EXPECT_EQ(states_until("Connected"), (std::vector<std::string>{"Connecting", "Connected"}));
  vortiq::rt::spawn(lp::livepix_connect("https://w.example/embed/AbC_d-9", quick()));
  // "Disconnected" comes first: the old client has ended before the new one reports that it is
  // connecting.
  EXPECT_EQ(states_until("Connected"), (std::vector<std::string>{"Disconnected", "Connecting", "Connected"}));
  auto runs = steps->take(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].payload["username"], "Once");

  vortiq::rt::spawn(lp::livepix_disconnect());
  EXPECT_EQ(states_until("Disconnected"), std::vector<std::string>{"Disconnected"});
  // Counted by the server over its whole life, so even a brief overlap of the two clients would
  // show as 2.
  EXPECT_EQ(socket.most_open_at_once(), 1);
  EXPECT_EQ(steps->count(), 0u);
}

TEST_F(Livepix, AFailedWidgetRequestEndsWithANotification) {
  ht::TestServer api({});  // every path answers 404
  lt::WsServer socket(silent_script);
  point_at(api, socket);

  vortiq::rt::spawn(lp::livepix_connect("https://w.example/embed/missing", quick()));
  EXPECT_EQ(states_until("Disconnected"), (std::vector<std::string>{"Connecting", "Disconnected"}));
  std::optional<fake::PageEvent> told;
  for (const auto& event : main->page().received()) {
    if (event.event == "notification::notify") told = event;
  }
  ASSERT_TRUE(told);
  // The notification carries the fixed text followed by the request's own error, status included;
  // its second element marks it as an error.
  EXPECT_EQ(told->payload[0], std::string(lp::kWidgetFailedText) + "Erro na requisição GET: 404 Not Found");
  EXPECT_EQ(told->payload[1], json({{"type", "error"}}));
  EXPECT_EQ(socket.connections(), 0);
}

TEST_F(Livepix, AWidgetAnswerOfNullEndsTheClient) {
  ht::TestServer api({{"/widgets/nobody", [](ht::tcp::socket& s, const ht::ServerRequest& r) {
                         // The spaces make sure that the body is parsed and not compared with the
                         // text "null".
                         return ht::TestServer::reply(s, r, 200, " null ");
                       }}});
  lt::WsServer socket(silent_script);
  point_at(api, socket);
  vortiq::rt::spawn(lp::livepix_connect("https://w.example/embed/nobody", quick()));
  EXPECT_EQ(states_until("Disconnected"), (std::vector<std::string>{"Connecting", "Disconnected"}));
  // The widget request alone was made: without a description the client doesn't go on to ask for a
  // token.
  EXPECT_EQ(api.received().size(), 1u);
}

}  // namespace
