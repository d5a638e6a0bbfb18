/*
 * Checks how addresses for the package listing are built and how requests carry their token,
 * against a loopback server. The base address comes from VORTIQ_SERVICE_API_URL, which the request
 * tests point at their own server before the call; it belongs to the whole process, so it is unset
 * again afterwards. A TokenSource is a coroutine that yields a token or an error text, and run()
 * drives the calls to their end so that a test can look at the answer and then at what the server
 * received.
 */
#include "vortiq/api/api.hpp"

#include "../rt/test_support.hpp"
#include "test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

namespace vortiq::api {
namespace {

using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;

template <class T>
T run(rt::Task<T> task) {
  return rt::testing::run_task(rt::io(), std::move(task));
}

// The coroutine reads the token through the lambda object, so the source has to live until its
// task has ended. A temporary inside a run(...) call does: it dies at the end of the full
// expression.
TokenSource fixed_token(std::string token) {
  return [token]() -> rt::Task<expected<std::string, std::string>> { co_return token; };
}

// Commas are taken out of the values first and then used as separators: {"a,b", "c"} gives "ab,c",
// and {",", ""} leaves two empty values, joined to ",".
TEST(ServiceApiQuery, ValuesJoinWithCommasTheyNoLongerHold) {
  EXPECT_EQ(query_values_join({}), "");
  EXPECT_EQ(query_values_join({"one"}), "one");
  EXPECT_EQ(query_values_join({"a,b", "c"}), "ab,c");
  EXPECT_EQ(query_values_join({",", ""}), ",");
}

TEST(ServiceApiQuery, AddressesAreFormEncoded) {
  ::setenv("VORTIQ_SERVICE_API_URL", "https://api.example.test", 1);
  struct Case {
    PackageQuery query;
    std::string address;
  };
  // Keys come out sorted, so excFlags precedes find whatever the order given. The joining comma is
  // encoded as %2C and a blank as "+", and a key without values still appears as "inc=".
  const Case cases[] = {
      {{}, "https://api.example.test/v1/packages"},
      {{{"inc", {"alpha", "beta"}}, {"version", {"1.1.8"}}},
       "https://api.example.test/v1/packages?inc=alpha%2Cbeta&version=1.1.8"},
      {{{"inc", {"al,pha", "beta"}}}, "https://api.example.test/v1/packages?inc=alpha%2Cbeta"},
      {{{"find", {"meu jogo&x=1"}}, {"excFlags", {"dependency"}}},
       "https://api.example.test/v1/packages?excFlags=dependency&find=meu+jogo%26x%3D1"},
      {{{"inc", {}}}, "https://api.example.test/v1/packages?inc="},
  };
  for (const Case& c : cases) EXPECT_EQ(packages_address(c.query), c.address);
  ::unsetenv("VORTIQ_SERVICE_API_URL");
}

class ServiceApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the environment could draw the requests away from the loopback server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
  }
  void TearDown() override { ::unsetenv("VORTIQ_SERVICE_API_URL"); }
  void point_at(const TestServer& server) { ::setenv("VORTIQ_SERVICE_API_URL", server.url("").c_str(), 1); }
};

TEST_F(ServiceApi, ListingSendsTheTokenAndReadsOneObject) {
  struct Case {
    unsigned status;
    std::string body;
    std::string outcome;  // "ok:<dump>" or a piece of the error text
  };
  // A success status must also bring a JSON object: an array or an empty body is an error. With
  // 404 the status decides, although the body would have been readable.
  const Case cases[] = {
      {200, R"({"data":[{"namespace":"a"}]})", R"(ok:{"data":[{"namespace":"a"}]})"},
      {200, "{}", "ok:{}"},
      {200, "[]", "invalid type: sequence, expected a map"},
      {204, "", "EOF while parsing a value"},
      {404, R"({"data":[]})", "404 Not Found"},
      {500, "{}", "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestServer server({{"/v1/packages", [&](tcp::socket& s, const ServerRequest& r) {
                          return TestServer::reply(s, r, c.status, c.body);
                        }}});
    point_at(server);
    auto answer = run(api_list_packages({{"version", {"1.1.8"}}}, fixed_token("tok-1")));
    if (c.outcome.starts_with("ok:")) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), c.outcome.substr(3));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_NE(answer.error().find(c.outcome), std::string::npos) << answer.error();
    }
    // Checked for refused answers too: the request went out with its token in each case.
    const auto seen = server.received().at(0);
    EXPECT_EQ(seen.target(), "/v1/packages?version=1.1.8");
    EXPECT_EQ(seen[boost::beast::http::field::authorization], "Bearer tok-1");
  }
}

TEST_F(ServiceApi, WithoutATokenNothingIsSent) {
  TestServer server({{"/v1/packages", [](tcp::socket& s, const ServerRequest& r) {
                        return TestServer::reply(s, r, 200, "{}");
                      }}});
  point_at(server);
  TokenSource signed_out = []() -> rt::Task<expected<std::string, std::string>> {
    co_return unexpected(std::string("refresh token is invalid"));
  };
  auto answer = run(api_list_packages({}, signed_out));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "refresh token is invalid");
  auto request = run(api_authorized_request(http::Method::Get, "/v1/packages/download/abc", signed_out));
  ASSERT_FALSE(request);
  EXPECT_TRUE(server.received().empty());

  // Here the request is only built, with its absolute address and the token header, and handed
  // back to the caller.
  auto authorized =
      run(api_authorized_request(http::Method::Post, std::string(kLiveConnectPath), fixed_token("t")));
  ASSERT_TRUE(authorized);
  EXPECT_EQ(authorized->url, server.url("/v1/user/live-connect"));
  EXPECT_EQ(http::find_header(authorized->headers, "authorization"), "Bearer t");
}

}  // namespace
}  // namespace vortiq::api
