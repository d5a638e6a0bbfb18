/*
 * Drives the account service against a local fake provider, with a credentials file in a temporary
 * folder and a clock that moves only when a test sets it. A test queues the provider's answers
 * first, then creates the service and asks for a token or signs in, because each grant consumes
 * the next queued answer. Results are checked from the outside: the grant bodies the provider
 * received, the user information events, and the text left in the credentials file. Later tests
 * run the background refresh loop, and the last one goes through the process-wide service and a
 * window's page.
 */
#include "output_capture.hpp"
#include "vortiq/auth/auth.hpp"

#include "../rt/test_support.hpp"
#include "event_recorder.hpp"
#include "fake_provider.hpp"
#include "service_folder.hpp"

#include "vortiq/app/services.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::auth {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::error_answer;
using testing::FakeProvider;
using testing::make_jwt;
using testing::token_answer;
using Json = nlohmann::json;

// The clock's starting value in seconds. Token expiry times are written relative to it, so no test
// depends on the real time.
constexpr std::uint64_t kNow = 1'800'000'000;
constexpr std::string_view kUserInfoEvent = "c::authservice::userinfo::post";
// What the service emits for the fake provider's default user information: "nickname" arrives as
// "name", and "sub" is not passed on.
const Json kLogged = Json::parse(
    R"({"login_status":"logged","name":"ana","email":"ana@example.com","picture":"https://example.com/a.png"})");

using vortiq::testing::read_text;
using vortiq::testing::run;

// One account service over a fake provider, a credentials file in a fresh folder and a clock the test sets.
class AccountService : public vortiq::testing::ServiceFolderTest {
 protected:
  AccountService() : ServiceFolderTest("account") {}
  void SetUp() override {
    ServiceFolderTest::SetUp();
    ::vortiq::testing::capture_stderr();
  }
  void TearDown() override {
    // The loop has to be cancelled before the wait below, or it could keep the service alive for
    // its six-hour interval.
    if (service_) service_->refresh_loop_cancel();
    // A refresh in flight holds the service, whose callbacks point into this fixture: wait until it lets go.
    std::weak_ptr<AuthService> released = service_;
    // Drops the fixture's own reference. The weak pointer then expires as soon as the loop has
    // released its one too.
    service_.reset();
    rt::testing::wait_until([&] { return released.expired(); }, "the refresh loop to let the service go");
    const std::string err = ::vortiq::testing::captured_stderr();
    // Whatever went wrong, no secret reached standard error.
    for (const char* secret : {"segredo", "rt-", "eyJ"})
      EXPECT_EQ(err.find(secret), std::string::npos) << err;
    ServiceFolderTest::TearDown();
  }

  // Creates a service and keeps it in service_, so the returned reference is good until service_
  // is reset or replaced. With the default six hours the loop does not reach its next scheduled
  // refresh during a test, which keeps the grant counts exact.
  AuthService& service(std::chrono::seconds refresh_interval = std::chrono::hours(6),
                       std::chrono::seconds retry_interval = std::chrono::minutes(1)) {
    service_ = AuthService::create(AuthOptions{
        .client = http::Client(identity_http_settings()),
        .provider = fake_.provider(),
        .credentials_file = credentials(),
        .emit = events_.emitter(),
        .now_seconds = [this]() -> expected<std::uint64_t, std::string> { return now_.load(); },
        .refresh_interval = refresh_interval,
        .retry_interval = retry_interval,
    });
    return *service_;
  }
  fs::path credentials() const { return dir_ / "auth" / "credentials.json"; }
  // The stream is a temporary that closes at the end of its statement, so the whole text is in the
  // file before a service can read it.
  void write_credentials(std::string_view text) {
    fs::create_directories(credentials().parent_path());
    std::ofstream(credentials(), std::ios::binary) << text;
  }
  std::vector<Json> user_infos() const { return events_.named(kUserInfoEvent); }

  FakeProvider fake_;
  vortiq::testing::EventRecorder events_;
  // Atomic because the refresh loop may read the clock on another thread while the test moves it.
  std::atomic<std::uint64_t> now_{kNow};
  std::shared_ptr<AuthService> service_;
};

TEST_F(AccountService, WithoutCredentialsTheUserIsMissingAndTheFileIsReadOnce) {
  auto& auth = service();
  auto token = run(auth.access_token());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "refresh token is invalid");
  EXPECT_EQ(user_infos(), std::vector<Json>{Json::parse(R"({"login_status":"missing"})")});

  // This token arrives after the first call has already looked for the file. The second call fails
  // the same way and sends no request, yet still emits its own "missing" event, making two.
  write_credentials(R"({"refresh_token":"rt-late"})");
  auto again = run(auth.access_token());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "refresh token is invalid");
  EXPECT_TRUE(fake_.received().empty());
  EXPECT_EQ(user_infos().size(), 2u);
}

TEST_F(AccountService, EmailAndPasswordSignInOnceAndLeaveOnlyTheRefreshTokenInTheFile) {
  // The extra key "other" is there to show that the file is later rewritten whole rather than
  // edited in place.
  write_credentials(R"({"email":"ana@example.com","password":"segredo","other":1})");
  const auto access = make_jwt(kNow + 3600);
  fake_.queue_token(token_answer(access, "rt-new"));
  auto& auth = service();

  auto token = run(auth.access_token());
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, access);
  ASSERT_EQ(fake_.token_bodies().size(), 1u);
  // The address is percent-encoded in the form body, so "@" becomes "%40".
  EXPECT_TRUE(fake_.token_bodies()[0].starts_with(
      "grant_type=password&username=ana%40example.com&password=segredo&"));
  EXPECT_EQ(read_text(credentials()), "{\n  \"refresh_token\": \"rt-new\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(credentials().c_str(), &st), 0);
  // The mask keeps only the permission bits: the owner may read and write, nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(auth.user_info(), kLogged);
  EXPECT_EQ(auth.refresh_token_in_memory(), "rt-new");

  // The cached token serves the next caller without a request.
  auto cached = run(auth.access_token());
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, access);
  EXPECT_EQ(fake_.token_bodies().size(), 1u);
}

TEST_F(AccountService, AStoredRefreshTokenIsTriedAloneAndItsRejectionSignsOut) {
  // Both kinds of credentials are present. The single grant expected below shows that a rejected
  // refresh token does not fall back to the password.
  write_credentials(R"({"email":"ana@example.com","password":"segredo","refresh_token":"rt-old"})");
  fake_.queue_token(error_answer(403, "invalid_grant", "Unknown or invalid refresh token."));
  auto& auth = service();
  auto token = run(auth.access_token());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "Unknown Response Error.");
  ASSERT_EQ(fake_.token_bodies().size(), 1u);
  EXPECT_TRUE(fake_.token_bodies()[0].starts_with("grant_type=refresh_token&refresh_token=rt-old&"));
  EXPECT_EQ(user_infos().back(), Json::parse(R"({"login_status":"missing"})"));
  EXPECT_FALSE(auth.refresh_token_in_memory());
}

TEST_F(AccountService, ACachedTokenExpiresAtExactlyItsSecond) {
  write_credentials(R"({"refresh_token":"rt-1"})");
  // The token is valid while the clock is below its expiry: at kNow + 9 it still comes from the
  // cache, and at kNow + 10 the next call needs a second grant.
  const auto first = make_jwt(kNow + 10);
  const auto second = make_jwt(kNow + 3600);
  fake_.queue_token(token_answer(first));
  fake_.queue_token(token_answer(second));
  auto& auth = service();
  ASSERT_EQ(run(auth.access_token()).value(), first);

  now_ = kNow + 9;
  EXPECT_EQ(run(auth.access_token()).value(), first);
  EXPECT_EQ(fake_.token_bodies().size(), 1u);

  now_ = kNow + 10;
  EXPECT_EQ(run(auth.access_token()).value(), second);
  EXPECT_EQ(fake_.token_bodies().size(), 2u);
  EXPECT_EQ(auth.cached_access_token(), second);
}

TEST_F(AccountService, ARotatedRefreshTokenReplacesTheStoredOne) {
  write_credentials(R"({"refresh_token":"rt-1"})");
  fake_.queue_token(token_answer(make_jwt(kNow + 10), "rt-2"));
  fake_.queue_token(token_answer(make_jwt(kNow + 3600), "rt-3"));
  auto& auth = service();
  ASSERT_TRUE(run(auth.access_token()));
  EXPECT_EQ(auth.refresh_token_in_memory(), "rt-2");
  EXPECT_EQ(read_text(credentials()), "{\n  \"refresh_token\": \"rt-2\"\n}");

  now_ = kNow + 10;
  ASSERT_TRUE(run(auth.access_token()));
  // The second grant must carry the rotated token. Sending "rt-1" again would mean that only the
  // file had been updated.
  EXPECT_NE(fake_.token_bodies()[1].find("refresh_token=rt-2&"), std::string::npos);
  EXPECT_EQ(auth.refresh_token_in_memory(), "rt-3");
  EXPECT_EQ(read_text(credentials()), "{\n  \"refresh_token\": \"rt-3\"\n}");
}

TEST_F(AccountService, ANetworkFailureDuringARefreshKeepsTheUserSignedIn) {
  write_credentials(R"({"refresh_token":"rt-1"})");
  fake_.queue_token(token_answer(make_jwt(kNow + 10)));
  // The third field makes the provider drop the connection without a reply. The 503 with an HTML
  // body below is the other kind of failure that must count as transient.
  fake_.queue_token(Answer{200, "", true});
  fake_.queue_token(Answer{503, "<html>maintenance</html>"});
  const auto later = make_jwt(kNow + 3600);
  fake_.queue_token(token_answer(later));
  auto& auth = service();
  ASSERT_TRUE(run(auth.access_token()));
  now_ = kNow + 10;

  // One pass for each queued failure. The clock is already at the first token's expiry, so neither
  // call can be served from the cache.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto failed = run(auth.access_token());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is_transient());
    EXPECT_EQ(auth.refresh_token_in_memory(), "rt-1");
    EXPECT_EQ(auth.user_info(), kLogged);
  }
  EXPECT_EQ(run(auth.access_token()).value(), later);
  // Four grants: the first token, the two failures and the one that succeeded. Dropped requests
  // count as well.
  EXPECT_EQ(fake_.token_bodies().size(), 4u);
  // No "missing" event may appear in between, or the user would look signed out during an outage.
  for (const auto& info : user_infos()) EXPECT_EQ(info, kLogged);
}

TEST_F(AccountService, ABlockedUserIsShownAndAskedAgainNextTime) {
  write_credentials(R"({"refresh_token":"rt-1"})");
  fake_.queue_token(token_answer(make_jwt(kNow + 10)));
  // The status and error code are the same as for a rejected refresh token; only the description
  // differs. This one keeps the token in memory, while a rejection clears it.
  fake_.queue_token(error_answer(403, "invalid_grant", "user is blocked"));
  fake_.queue_token(error_answer(403, "invalid_grant", "user is blocked"));
  auto& auth = service();
  ASSERT_TRUE(run(auth.access_token()));
  now_ = kNow + 10;
  // The expected total of grants after each call: one for the first token, then one more per
  // attempt. The blocked state is therefore not remembered in place of asking.
  for (std::size_t grants : {2u, 3u}) {
    auto blocked = run(auth.access_token());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), "User Blocked.");
    EXPECT_EQ(user_infos().back(), Json::parse(R"({"login_status":"blocked"})"));
    EXPECT_EQ(auth.refresh_token_in_memory(), "rt-1");
    EXPECT_EQ(fake_.token_bodies().size(), grants);
  }
}

TEST_F(AccountService, OpaqueTokens) {
  // After a refresh grant the token is handed out but neither cached nor shown.
  write_credentials(R"({"refresh_token":"rt-1"})");
  // Not a three-part token, so it has no expiry to read and the service cannot tell how long it
  // could be cached.
  fake_.queue_token(token_answer("opaque-token"));
  auto& auth = service();
  EXPECT_EQ(run(auth.access_token()).value(), "opaque-token");
  EXPECT_FALSE(auth.cached_access_token());
  EXPECT_TRUE(user_infos().empty());
  EXPECT_EQ(fake_.userinfo_count(), 0u);

  // After a password grant it is an error, and nothing is stored.
  service_.reset();
  write_credentials(R"({"email":"ana@example.com","password":"segredo"})");
  // Two parts instead of three, so the claims cannot be read. The refresh token "rt-9" that came
  // with it must not reach the file, which still holds the password.
  fake_.queue_token(token_answer("a.b", "rt-9"));
  auto& second = service();
  auto token = run(second.access_token());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "o token é possivelmente opaco");
  EXPECT_NE(read_text(credentials()).find("segredo"), std::string::npos);
}

TEST_F(AccountService, TokenClaimsDecode) {
  struct Case {
    std::string token;
    bool decodes;
  };
  const std::string header = testing::base64url(R"({"alg":"none"})");
  // Decoding needs exactly three parts, a payload in unpadded URL-safe Base64 and a non-negative
  // "exp". The signature is not checked, since ".sig" passes, and neither is expiry: the first
  // token expires at kNow itself and still decodes.
  const Case cases[] = {
      {make_jwt(kNow), true},
      // "?>" and "~" in the payload give "-" and "_" in its Base64 text.
      {header + "." + testing::base64url(R"({"exp":5,"x":"?>?~~~"})") + ".sig", true},
      {header + "." + testing::base64url(R"({"exp":5})") + "=.sig", false},
      {header + "." + testing::base64url(R"({"exp":5})"), false},
      {header + "." + testing::base64url(R"({"exp":5})") + ".sig.more", false},
      {header + "." + testing::base64url(R"({"sub":"u1"})") + ".sig", false},
      {header + "." + testing::base64url(R"({"exp":-5})") + ".sig", false},
      {header + ".e30+.sig", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto claims = decode_token_claims(c.token);
    EXPECT_EQ(claims.has_value(), c.decodes);
    if (!claims) {
      EXPECT_EQ(claims.error(), "o token é possivelmente opaco");
    }
  }
  // Guards the second case: without "-" or "_" in its text, that payload would not exercise the
  // URL-safe alphabet at all.
  const std::string payload = testing::base64url(R"({"exp":5,"x":"?>?~~~"})");
  EXPECT_NE(payload.find_first_of("-_"), std::string::npos);
}

TEST_F(AccountService, SignInStoresTheTokenAndStartsTheLoop) {
  const auto access = make_jwt(kNow + 3600);
  fake_.queue_token(token_answer(access, "rt-login"));
  auto& auth = service();
  run(auth.login("ana@example.com", "segredo"));
  // Both events have been emitted by the time login returns, so the comparison needs no waiting.
  EXPECT_EQ(user_infos(), (std::vector<Json>{kLogged, kLogged}));
  EXPECT_EQ(read_text(credentials()), "{\n  \"refresh_token\": \"rt-login\"\n}");
  EXPECT_EQ(auth.cached_access_token(), access);
  EXPECT_TRUE(auth.refresh_loop_running());
  // The loop's first token comes from the cache.
  EXPECT_EQ(run(auth.access_token()).value(), access);
  EXPECT_EQ(fake_.token_bodies().size(), 1u);
}

TEST_F(AccountService, AFailedSignInIsToldAndTheUserInformationResent) {
  struct Case {
    Answer answer;
    std::string notification;
  };
  const Case cases[] = {
      {error_answer(403, "invalid_grant", "Wrong email or password."), "Unknown Response Error."},
      {error_answer(403, "invalid_grant", "user is blocked"), "User Blocked."},
  };
  // One service handles both cases, so the second also shows that a failed sign-in does not block
  // another attempt.
  auto& auth = service();
  for (const Case& c : cases) {
    // Forgets the previous case's events, because the comparisons below expect exactly one
    // notification and one user information event.
    events_.clear();
    fake_.queue_token(c.answer);
    run(auth.login("ana@example.com", "segredo"));
    // The inner braces become a JSON object, so the payload is an array of the text and
    // {"type":"error"}.
    EXPECT_EQ(events_.named("notification::notify"),
              std::vector<Json>{Json::array({c.notification, {{"type", "error"}}})});
    // This service has not yet learned anything about the user, so what it sends again is an empty
    // object rather than "missing".
    EXPECT_EQ(user_infos(), std::vector<Json>{Json::object()});
  }
  EXPECT_FALSE(fs::exists(credentials()));
  EXPECT_FALSE(auth.refresh_loop_running());
}

TEST_F(AccountService, TheRefreshLoopRefreshesWithAGrantEachTime) {
  write_credentials(R"({"refresh_token":"rt-1"})");
  // A default answer instead of queued ones, since the number of refreshes before the test ends is
  // not fixed.
  fake_.set_default_token(token_answer(make_jwt(kNow + 3600)));
  auto& auth = service(std::chrono::seconds(1));
  auth.refresh_loop_start();
  // Each refresh also renews the user information.
  rt::testing::wait_until([&] { return fake_.userinfo_count() >= 2; }, "a second refresh");
  // At least two, because the loop may have refreshed again since the wait ended. The token is
  // valid for an hour, so these grants show that the loop does not settle for the cached one.
  EXPECT_GE(fake_.token_bodies().size(), 2u);
  for (const auto& body : fake_.token_bodies()) EXPECT_TRUE(body.starts_with("grant_type=refresh_token&"));
}

TEST_F(AccountService, ASignInReplacesTheLoopWhichFindsTheNewTokenCached) {
  auto& auth = service();
  auth.refresh_loop_start();
  ASSERT_TRUE(events_.wait_for(kUserInfoEvent, 1));  // signed out: that loop has stopped
  const auto access = make_jwt(kNow + 3600);
  fake_.queue_token(token_answer(access, "rt-login"));
  run(auth.login("ana@example.com", "segredo"));
  EXPECT_TRUE(auth.refresh_loop_running());
  EXPECT_EQ(run(auth.access_token()).value(), access);
  // Only the sign-in itself sent a grant. The new loop took its first token from the cache, and
  // the earlier one had stopped without sending anything.
  EXPECT_EQ(fake_.token_bodies().size(), 1u);

  // A second sign-in while that loop waits its six hours replaces it.
  fake_.queue_token(token_answer(access, "rt-login-2"));
  run(auth.login("ana@example.com", "segredo"));
  EXPECT_TRUE(auth.refresh_loop_running());
  EXPECT_EQ(run(auth.access_token()).value(), access);
  EXPECT_EQ(fake_.token_bodies().size(), 2u);
  EXPECT_EQ(auth.refresh_token_in_memory(), "rt-login-2");
}

TEST_F(AccountService, TheLoopStopsWhenSignedOutAndRetriesAfterANetworkFailure) {
  // The short retry interval matters in the second half. With six hours between refreshes, only a
  // retry can bring the second grant in time.
  auto& auth = service(std::chrono::hours(6), std::chrono::seconds(1));
  auth.refresh_loop_start();
  ASSERT_TRUE(events_.wait_for(kUserInfoEvent, 1));
  // The event can arrive slightly before the loop has ended, so its state is waited for rather
  // than checked at once.
  rt::testing::wait_until([&] { return !auth.refresh_loop_running(); }, "the loop to stop");

  // A service reads the credentials file once, so a new one is needed to pick up the token written
  // next.
  service_.reset();
  write_credentials(R"({"refresh_token":"rt-1"})");
  fake_.queue_token(Answer{200, "", true});
  fake_.queue_token(token_answer(make_jwt(kNow + 3600)));
  auto& second = service(std::chrono::hours(6), std::chrono::seconds(1));
  second.refresh_loop_start();
  rt::testing::wait_until([&] { return second.cached_access_token().has_value(); }, "the retried refresh");
  EXPECT_TRUE(second.refresh_loop_running());
  // The dropped grant and its retry. The failure neither ended the loop nor cost the stored
  // refresh token.
  EXPECT_EQ(fake_.token_bodies().size(), 2u);
}

TEST_F(AccountService, CredentialsFileForms) {
  // The file may also be an array, with the refresh token as its third element; nulls in the first
  // two places are accepted.
  write_credentials(R"([null, null, "rt-array"])");
  auto array = credentials_read(credentials());
  ASSERT_TRUE(array);
  EXPECT_EQ(array->refresh_token, "rt-array");
  // A value of the wrong type fails the whole read instead of counting as an absent token.
  write_credentials("{\"refresh_token\": 5}");
  EXPECT_FALSE(credentials_read(credentials()));
  EXPECT_FALSE(credentials_read(dir_ / "none.json"));
  // Writing creates the missing parent folders, and no token is stored as an explicit null.
  ASSERT_TRUE(credentials_write(dir_ / "deeper" / "auth" / "credentials.json", std::nullopt));
  EXPECT_EQ(read_text(dir_ / "deeper" / "auth" / "credentials.json"), "{\n  \"refresh_token\": null\n}");
}

// The process-wide service as the set-up starts it, driven from the main window's page.
TEST_F(AccountService, TheFrontEndEventsOfTheProcessWideService) {
  namespace fw = platform::framework;
  ::setenv("VORTIQ_DATA_DIR", dir_.c_str(), 1);
  ::setenv("VORTIQ_IDENTITY_URL", fake_.provider().origin.c_str(), 1);
  fw::fake::FakePlatform platform;
  fw::App app(fw::fake::test_context(), platform, fw::AppCallbacks{});
  auto main = platform.open_window("main");
  vortiq::app::attach_handles(app);
  auto& page = main->page();
  // Waiting for both subscriptions before auth_init() makes sure the first event cannot be emitted
  // before the page listens.
  page.listen(kUserInfoEvent).get();
  page.listen("notification::notify").get();

  auth_init();
  auto first = page.next_event_named(kUserInfoEvent);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, Json::parse(R"({"login_status":"missing"})"));

  // One entry lacks the password and the next has a number in its place. Neither may produce an
  // event, so the next one the page sees has to answer the explicit request below.
  page.emit("authservice::login::post", R"(["ana@example.com"])").get();
  page.emit("authservice::login::post", R"(["ana@example.com", 5])").get();
  page.emit("s::authservice::userinfo::get").get();
  auto resent = page.next_event_named(kUserInfoEvent);
  ASSERT_TRUE(resent);
  EXPECT_EQ(resent->payload, Json::parse(R"({"login_status":"missing"})"));

  fake_.queue_token(token_answer(make_jwt(kNow + 3600), "rt-login"));
  page.emit("authservice::login::post", R"(["ana@example.com", "segredo"])").get();
  // A sign-in emits the user information twice, here as in the direct test; both are taken from
  // the page's queue.
  for (int i = 0; i < 2; ++i) {
    auto logged = page.next_event_named(kUserInfoEvent);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->payload, kLogged);
  }
  EXPECT_EQ(fake_.token_bodies().size(), 1u);  // the malformed sign-ins sent nothing
  EXPECT_EQ(read_text(dir_ / "auth" / "credentials.json"), "{\n  \"refresh_token\": \"rt-login\"\n}");

  // The service and the handles are process-wide, while app and platform are locals. The loop is
  // stopped, pending events are flushed and the handles are cleared before those locals are
  // destroyed.
  auth_service()->refresh_loop_cancel();
  app.flush_events();
  hub::handles::clear_handles();
  ::unsetenv("VORTIQ_DATA_DIR");
  ::unsetenv("VORTIQ_IDENTITY_URL");
}

}  // namespace
}  // namespace vortiq::auth
