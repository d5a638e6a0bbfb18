// The web-hook step against a loopback HTTP server.
#include "test_server.hpp"
#include "vortiq/actions/executor/webhook/webhookex.hpp"
#include "vortiq/base/percent.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <chrono>

namespace vortiq::actions::executor::webhook {
namespace {

using nlohmann::json;
using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;
using namespace std::chrono_literals;

void run(const records::action::WebhookAction& step, const steps::RunContext& context) {
  auto done = boost::asio::co_spawn(rt::io(), webhook_step(step, context), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  done.get();
}

steps::RunContext context(json payload, json item) {
  return {std::make_shared<const json>(std::move(payload)), std::make_shared<const json>(std::move(item))};
}

TEST(PercentEncode, LeavesOnlyUnreservedBytes) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view text;
    std::string_view encoded;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b/c?d#e&f=g%h+é", "a%20b%2Fc%3Fd%23e%26f%3Dg%25h%2B%C3%A9"},
      {":/?#[]@", "%3A%2F%3F%23%5B%5D%40"},
      {"!$&'()*+,;=", "%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
      {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"~user name~", "~user%20name~"},
      {"ação 🎁", "a%C3%A7%C3%A3o%20%F0%9F%8E%81"},
      {"\xff\xc3", "%FF%C3"},  // not UTF-8: byte for byte all the same
      {"a\0b\n\x7f"sv, "a%00b%0A%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.text), c.encoded) << c.text;
  EXPECT_EQ(expand_url("http://h/${user}?q=${n}&d=${missing, a b}", json{{"user", "../x"}}, json{{"n", 1.5}}),
            "http://h/..%2Fx?q=1.5&d=a b");
}

TEST(WebhookStep, PostsThePayloadToTheAddressWithItsMacrosFilledAndEncoded) {
  TestServer server({{"/hook/bob", [](tcp::socket& s, const ServerRequest& r) {
                        return TestServer::reply(s, r, 500, "errors are not read");
                      }}});
  const records::action::WebhookAction step{server.url("/hook/${user}?gift=${gift}&from=${id}")};
  run(step, context(json{{"gift", "rose & co/ação"}, {"user", "eve"}, {"id", 7}}, json{{"user", "bob"}}));
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u) << "no retry after an error status";
  const auto& request = received[0];
  EXPECT_EQ(request.method(), boost::beast::http::verb::post);
  EXPECT_EQ(request.target(), "/hook/bob?gift=rose%20%26%20co%2Fa%C3%A7%C3%A3o&from=7");
  EXPECT_EQ(request[boost::beast::http::field::content_type], "application/json");
  EXPECT_EQ(json::parse(request.body()), json({{"gift", "rose & co/ação"}, {"user", "eve"}, {"id", 7}}));
  EXPECT_EQ(request.body(), R"({"gift":"rose & co/ação","id":7,"user":"eve"})");
}

// The server takes the request and never answers: the step ends by its own limit, well before the client's
// default one, with the request still held, and reports nothing (it returns; there is no error to raise).
TEST(WebhookStep, EndsByItsOwnLimitWhileTheServerStillHoldsTheRequest) {
  std::atomic<int> holding{0};
  TestServer server(
      {{"/never", [&holding](tcp::socket& s, const ServerRequest&) -> boost::asio::awaitable<bool> {
          ++holding;
          co_await TestServer::wait_forever(s);
          --holding;
          co_return false;
        }}});
  // The step keeps references to both: they must outlive it.
  const records::action::WebhookAction step{server.url("/never")};
  const auto run_context = context(json::object(), json::object());
  const auto started = std::chrono::steady_clock::now();
  auto done = boost::asio::co_spawn(rt::io(), webhook_step(step, run_context), boost::asio::use_future);
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NO_THROW(done.get());
  EXPECT_EQ(holding.load(), 1) << "the server was holding the request when the step ended";
  EXPECT_EQ(server.received().size(), 1u) << "sent once, not retried";
  EXPECT_GE(took, kTimeLimit) << "ended before its limit though nothing answered";
  // The client's default limit is 30 s: half of it still tells the step's own limit apart on a loaded
  // machine.
  EXPECT_LT(took, platform::http::Settings{}.timeout / 2) << "the step's own limit was not applied";
}

TEST(WebhookStep, EndsWithoutRaisingWhenNothingCanBeSent) {
  const char* const urls[] = {
      "http://127.0.0.1:1/closed",  // nothing listens there
      "not an address ${x}",        // an address that is none
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    run({url}, context(json::object(), json::object()));
  }
}

}  // namespace
}  // namespace vortiq::actions::executor::webhook
