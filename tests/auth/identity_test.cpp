/*
 * Runs the identity provider's client calls against a loopback FakeProvider and checks both ends:
 * the request that arrived there, and the value or AuthError the caller gets. A test that needs a
 * particular answer queues or sets it first, runs the client's task to its end through run, then
 * reads what the fake received. The last test has no fake but a port without a listener. Proxy
 * variables are cleared before the first test, so that the requests go straight to the loopback
 * address.
 */
#include "vortiq/auth/identity.hpp"

#include "../rt/test_support.hpp"
#include "fake_provider.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vortiq::auth {
namespace {

using testing::Answer;
using testing::error_answer;
using testing::FakeProvider;
using testing::tcp;
using testing::token_answer;
using Kind = AuthError::Kind;

// GoogleTest calls SetUp once, before the first test and so before these tests make a client. A
// proxy set in the developer's shell could otherwise take the requests meant for 127.0.0.1.
class NoProxyEnvironment : public ::testing::Environment {
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
  }
};
// Registered during static initialization, since it must happen before RUN_ALL_TESTS. GoogleTest
// owns the object and deletes it.
const auto* const no_proxy_environment = ::testing::AddGlobalTestEnvironment(new NoProxyEnvironment);

// Blocks until the task is done and hands back its result, so arguments made in the same statement
// outlive the task.
template <class T>
T run(rt::Task<T> task) {
  return rt::testing::run_task(rt::io(), std::move(task));
}

TEST(IdentityProviderClient, GrantsSendTheExactFormFieldsInOrder) {
  FakeProvider fake;
  fake.queue_token(token_answer("at-1", "rt-1"));
  fake.queue_token(token_answer("at-2"));
  const http::Client client;
  const auto provider = fake.provider();

  // Both credentials hold characters that mean something in a form: sent unescaped, "&co=1" would
  // arrive as a field of its own.
  auto password = run(oauth_password_grant(client, provider, "ana maria&co=1@example.com", "p@ss w=rd&x+y%"));
  ASSERT_TRUE(password) << password.error().text();
  EXPECT_EQ(password->access_token, "at-1");
  EXPECT_EQ(password->refresh_token, "rt-1");
  auto refresh = run(oauth_refresh_grant(client, provider, "v1.M-abc_def/+="));
  ASSERT_TRUE(refresh) << refresh.error().text();
  EXPECT_EQ(refresh->access_token, "at-2");
  EXPECT_FALSE(refresh->refresh_token);  // an answer without a new refresh token is accepted

  const auto received = fake.received();
  ASSERT_EQ(received.size(), 2u);
  // Compared as one string, so a reordered or extra field fails too. A space becomes "+" and a
  // real plus "%2B": "w=rd&x+y%" travels as "w%3Drd%26x%2By%25".
  EXPECT_EQ(received[0].body(),
            "grant_type=password&username=ana+maria%26co%3D1%40example.com&password=p%40ss+w%3Drd%26x%2By%25"
            "&client_id=ClientIdOf32LettersAndDigits0123&audience=https%3A%2F%2Fapi.example.test%2F"
            "&scope=offline_access+openid+profile+email");
  EXPECT_EQ(received[1].body(),
            "grant_type=refresh_token&refresh_token=v1.M-abc_def%2F%2B%3D&client_id="
            "ClientIdOf32LettersAndDigits0123");
  for (const auto& request : received) {
    EXPECT_EQ(request.method_string(), "POST");
    EXPECT_EQ(request.target(), "/oauth/token");
    EXPECT_EQ(request[boost::beast::http::field::content_type], "application/x-www-form-urlencoded");
  }
}

TEST(IdentityProviderClient, ErrorAnswersMapToTheirKinds) {
  struct Case {
    Answer answer;
    Kind kind;
    std::string text;
  };
  // Only the exact pair "invalid_grant" and "user is blocked" gives UserBlocked, whatever the
  // status; a capital "U" is enough to lose it. Answers the client cannot read as a grant or a
  // full error are Request: no JSON, no description, no access token in a 200, or a dropped
  // connection.
  const Case cases[] = {
      {error_answer(403, "invalid_grant", "user is blocked"), Kind::UserBlocked, "User Blocked."},
      {error_answer(401, "invalid_grant", "user is blocked"), Kind::UserBlocked, "User Blocked."},
      {error_answer(500, "invalid_grant", "user is blocked"), Kind::UserBlocked, "User Blocked."},
      {error_answer(302, "invalid_grant", "user is blocked"), Kind::UserBlocked, "User Blocked."},
      {error_answer(403, "invalid_grant", "User is blocked"), Kind::A0UnknownError,
       "Unknown Response Error."},
      {error_answer(403, "invalid_grant", "Wrong email or password."), Kind::A0UnknownError,
       "Unknown Response Error."},
      {error_answer(403, "access_denied", "user is blocked"), Kind::A0UnknownError,
       "Unknown Response Error."},
      {Answer{502, "<html>Bad Gateway</html>"}, Kind::Request, ""},
      {Answer{403, R"({"error":"invalid_grant"})"}, Kind::Request, ""},
      {Answer{200, R"({"expires_in":60,"token_type":"Bearer"})"}, Kind::Request, ""},
      {Answer{200, "", true}, Kind::Request, ""},
  };
  FakeProvider fake;
  const http::Client client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    // One answer per pass, used up by that pass's grant, so each row meets its own; a second
    // request would get the fake's default.
    fake.queue_token(c.answer);
    auto grant = run(oauth_refresh_grant(client, fake.provider(), "rt"));
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error().kind, c.kind);
    if (!c.text.empty()) {
      EXPECT_EQ(grant.error().text(), c.text);
    } else {
      // These rows fix no wording, but the error must still say something.
      EXPECT_FALSE(grant.error().text().empty());
    }
  }
}

TEST(IdentityProviderClient, UserInformationGoesWithTheBearerTokenAndIsAFreeValue) {
  FakeProvider fake;
  const http::Client client;
  auto info = run(oauth_userinfo_request(client, fake.provider(), "at-xyz"));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ((*info)["nickname"], "ana");
  const auto seen = fake.received().back();
  EXPECT_EQ(seen.method_string(), "GET");
  EXPECT_EQ(seen[boost::beast::http::field::authorization], "Bearer at-xyz");
  EXPECT_TRUE(seen.body().empty());

  // A 200 is not enough: a body that is not JSON is a Request error, while the well-formed refusal
  // below is A0UnknownError, the same split as for grants.
  fake.set_userinfo(Answer{200, "not json"});
  auto broken = run(oauth_userinfo_request(client, fake.provider(), "at-xyz"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, Kind::Request);
  fake.set_userinfo(error_answer(401, "invalid_token", "expired"));
  auto refused = run(oauth_userinfo_request(client, fake.provider(), "at-xyz"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::A0UnknownError);
}

TEST(IdentityProviderClient, AnUnreachableProviderIsARequestErrorNamingNoSecret) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port; once the acceptor is closed nobody listens there, and
  // the connection is refused.
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  acceptor.close();
  const IdentityProvider provider{"http://127.0.0.1:" + std::to_string(port), "client", "aud/"};
  auto grant = run(oauth_password_grant(http::Client(), provider, "ana@example.com", "segredo-123"));
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().kind, Kind::Request);
  // The password is part of the request body, so an error text that quoted the request would give
  // it away.
  EXPECT_EQ(grant.error().text().find("segredo-123"), std::string::npos);
}

}  // namespace
}  // namespace vortiq::auth
