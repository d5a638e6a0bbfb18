/*
 * Keeps an account signed in by handing out access tokens, and publishes the user information to
 * the window. access_token tries the cached token, then the refresh token in memory, then the
 * credentials file, and otherwise reports the sign-in as missing. Logins and the refresh loop work
 * on the same state, and a token enters the cache only through fetch_userinfo. Each piece of state
 * has its own mutex, which is not held across a co_await; token_lock_ is the exception in kind,
 * serializing whole access_token calls.
 */
#include "vortiq/auth/auth.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/hub/listeners/listeners.hpp"
#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/access.hpp"
#include "vortiq/records/payload/payload.hpp"
#include "vortiq/rt/notify.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/rt/select.hpp"

#include <atomic>
#include <cstdio>

namespace vortiq::auth {

namespace window_events = hub::window_events;

namespace {

// The lengths are passed explicitly because a string_view need not end in a zero byte.
void print_line(std::string_view what, std::string_view text) {
  diag::errf("%.*s: %.*s", static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()),
             text.data());
}

AccountError provider_error(AuthError error) {
  return AccountError{AccountError::Kind::Provider, std::move(error), {}};
}

AccountError not_signed_in() {
  return AccountError{AccountError::Kind::NotSignedIn, std::nullopt, {}};
}

bool is_blocked(const AuthError& error) {
  return error.kind == AuthError::Kind::UserBlocked;
}
bool is_transient(const AuthError& error) {
  return error.kind == AuthError::Kind::Request;
}

using vortiq::json::member_or_null;

template <class T>
T read_locked(std::mutex& mutex, const T& value) {
  // The returned copy is made before the guard is destroyed, so callers can use it without the
  // lock.
  std::lock_guard lock(mutex);
  return value;
}

}  // namespace

std::string AccountError::text() const {
  switch (kind) {
    case Kind::NotSignedIn:
      return std::string(kNotSignedInText);
    case Kind::Provider:
      return provider ? provider->text() : std::string();
    case Kind::OpaqueToken:
      return std::string(kOpaqueTokenText);
    case Kind::Clock:
      return detail;
  }
  return detail;
}

// Only a provider error of kind Request qualifies. A clock failure does not, so it ends the
// refresh loop instead of being retried.
bool AccountError::is_transient() const {
  return kind == Kind::Provider && provider && auth::is_transient(*provider);
}

http::Settings identity_http_settings() {
  return http::service_settings(std::chrono::seconds(20));
}

expected<std::uint64_t, std::string> system_now_seconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A negative count would wrap to a huge number in the unsigned cast below, and every token would
  // then look expired.
  if (since_epoch.count() < 0) return unexpected(std::string("time went backwards"));
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

// The handle of one refresh loop: a cancelled loop ends at its next wait and touches nothing after it.
struct AuthService::LoopControl {
  std::atomic<bool> cancelled{false};
  rt::Notify wake;

  void cancel() {
    // The flag is set before the wake-up, so the woken loop finds it true.
    cancelled = true;
    wake.notify_one();
  }
};

std::shared_ptr<AuthService> AuthService::create(AuthOptions options) {
  return std::shared_ptr<AuthService>(new AuthService(std::move(options)));
}

AuthService::AuthService(AuthOptions options) : options_(std::move(options)) {
  // Empty callbacks are filled in here, so now and the emitting methods call them without a test.
  if (!options_.now_seconds) options_.now_seconds = system_now_seconds;
  if (!options_.emit) options_.emit = [](std::string_view, const nlohmann::json&) {};
}

AuthService::~AuthService() {
  // Wakes a waiting loop at once instead of leaving it asleep for the rest of its interval.
  refresh_loop_cancel();
}

expected<std::uint64_t, std::string> AuthService::now() const {
  return options_.now_seconds();
}

rt::Task<expected<std::string, AccountError>> AuthService::access_token() {
  // Held until the coroutine ends. Concurrent callers wait here and can then use the token the
  // first one cached, instead of each starting a refresh of their own.
  auto permit = co_await token_lock_.lock();

  if (auto cached = read_locked(access_token_mutex_, access_token_)) {
    if (auto claims = decode_token_claims(*cached)) {
      auto now_seconds = now();
      if (!now_seconds)
        co_return unexpected(AccountError{AccountError::Kind::Clock, std::nullopt, now_seconds.error()});
      // There is no margin: with exp 1000 the token is still handed out at 999, while at 1000 the
      // call goes on to a refresh. A cached token whose claims cannot be decoded goes the same
      // way.
      if (*now_seconds < claims->exp) co_return std::move(*cached);
    }
  }

  // This is a copy living in the coroutine's frame. token_from_refresh takes it by reference and
  // suspends, and a login may replace refresh_token_ meanwhile.
  if (auto in_memory = read_locked(refresh_token_mutex_, refresh_token_)) {
    auto refreshed = co_await token_from_refresh(*in_memory);
    if (refreshed) co_return std::move(*refreshed);
    // token_from_refresh fails only with provider errors, which is why provider can be
    // dereferenced without a test.
    const AuthError& error = *refreshed.error().provider;
    // A blocked user's refresh token stays in memory, so the next call asks the provider again.
    if (is_blocked(error)) {
      replace_user_info("blocked");
      emit_userinfo();
      co_return unexpected(std::move(refreshed.error()));
    }
    print_line("refreshing the sign-in failed", error.text());
    // A request that did not get through says nothing about the token: it is kept and tried again later.
    if (is_transient(error)) co_return unexpected(std::move(refreshed.error()));
    std::lock_guard lock(refresh_token_mutex_);
    // The provider refused this token, so it is dropped and the credentials file gets its turn
    // below.
    refresh_token_.reset();
  }

  bool loaded = false;
  {
    std::lock_guard lock(credentials_loaded_mutex_);
    // The file is marked as read before it is opened; token_from_file takes the mark back when a
    // password grant fails for a transient reason.
    loaded = std::exchange(credentials_loaded_, true);
  }
  if (!loaded) {
    auto from_file = co_await token_from_file();
    // Only NotSignedIn falls through to the missing state. Other errors go to the caller as they
    // are, so a transient one does not wipe the user information.
    if (from_file || from_file.error().kind != AccountError::Kind::NotSignedIn) co_return from_file;
  }

  replace_user_info("missing");
  emit_userinfo();
  co_return unexpected(not_signed_in());
}

// A refresh grant with `refresh_token`; on success the user information is refreshed too and a refresh token
// the provider hands back replaces the one held.
rt::Task<expected<std::string, AccountError>> AuthService::token_from_refresh(
    const std::string& refresh_token) {
  auto answer = co_await oauth_refresh_grant(options_.client, options_.provider, refresh_token);
  if (!answer) co_return unexpected(provider_error(std::move(answer.error())));
  // The new token stands without the user's details; they are asked for again with the next token.
  (void)co_await fetch_userinfo(answer->access_token);
  // A different token goes to the file and to memory, or to memory alone when the file cannot be
  // written. With no new token, or the same one, the file is left untouched and the token just
  // used is kept in memory.
  if (answer->refresh_token && *answer->refresh_token != refresh_token) {
    if (auto stored = store_refresh_token(*answer->refresh_token); !stored) {
      print_line("cannot store the new refresh token", stored.error());
      std::lock_guard lock(refresh_token_mutex_);
      refresh_token_ = *answer->refresh_token;
    }
  } else {
    std::lock_guard lock(refresh_token_mutex_);
    refresh_token_ = refresh_token;
  }
  co_return std::move(answer->access_token);
}

// The credentials file, read once per run: its refresh token, else its e-mail and password. NotSignedIn
// means the file offers nothing usable.
rt::Task<expected<std::string, AccountError>> AuthService::token_from_file() {
  const auto file = options_.credentials_file;
  auto read = [file] { return credentials_read(file); };
  auto credentials = co_await rt::blocking(read);
  // A file that cannot be read counts as one that offers nothing.
  if (!credentials) co_return unexpected(not_signed_in());

  // A refresh token in the file settles the matter: even when it fails, the e-mail and password
  // are not tried.
  if (credentials->refresh_token) {
    auto refreshed = co_await token_from_refresh(*credentials->refresh_token);
    if (refreshed) co_return refreshed;
    const AuthError& error = *refreshed.error().provider;
    if (is_transient(error)) {
      print_line("refreshing the sign-in failed", error.text());
      std::lock_guard lock(refresh_token_mutex_);
      // The file stays marked as read, so the token must be held in memory for the next
      // access_token call to try it again.
      refresh_token_ = *credentials->refresh_token;
    } else {
      if (!is_blocked(error)) {
        std::lock_guard lock(refresh_token_mutex_);
        refresh_token_.reset();
      }
      replace_user_info(is_blocked(error) ? "blocked" : "missing");
      emit_userinfo();
    }
    co_return unexpected(std::move(refreshed.error()));
  }

  if (credentials->email && credentials->password) {
    auto answer = co_await oauth_password_grant(options_.client, options_.provider, *credentials->email,
                                                *credentials->password);
    if (!answer) {
      if (is_transient(answer.error())) {
        // Nothing was decided: the file is read again at the next request.
        std::lock_guard lock(credentials_loaded_mutex_);
        credentials_loaded_ = false;
      } else {
        replace_user_info(is_blocked(answer.error()) ? "blocked" : "missing");
        emit_userinfo();
      }
      co_return unexpected(provider_error(std::move(answer.error())));
    }
    // Unlike after a refresh, the user's details are required here: a failure ends the attempt
    // before the file is rewritten.
    if (auto fetched = co_await fetch_userinfo(answer->access_token); !fetched) {
      co_return unexpected(std::move(fetched.error()));
    }
    // The file now holds the refresh token only (or nothing): the password is not kept in the clear.
    if (auto stored = answer->refresh_token ? store_refresh_token(*answer->refresh_token)
                                            : credentials_write(options_.credentials_file, std::nullopt);
        !stored) {
      // A failed write is only printed, since the access token itself is good and is returned.
      print_line("cannot store the refresh token", stored.error());
    }
    co_return std::move(answer->access_token);
  }
  co_return unexpected(not_signed_in());
}

rt::Task<expected<void, AccountError>> AuthService::fetch_userinfo(std::string token) {
  // access_token judges expiry by the claims, so a token without readable claims could not be
  // cached usefully and is refused before any request is made.
  if (!decode_token_claims(token))
    co_return unexpected(AccountError{AccountError::Kind::OpaqueToken, std::nullopt, {}});
  auto info = co_await oauth_userinfo_request(options_.client, options_.provider, token);
  if (!info) co_return unexpected(provider_error(std::move(info.error())));
  {
    std::lock_guard lock(user_info_mutex_);
    user_info_["login_status"] = "logged";
    user_info_["name"] = member_or_null(*info, "nickname");
    user_info_["email"] = member_or_null(*info, "email");
    user_info_["picture"] = member_or_null(*info, "picture");
  }
  // emit_userinfo locks user_info_mutex_ itself, so the block above has to end first. The token is
  // cached last: a failed request leaves both the earlier token and the earlier user information
  // in place.
  emit_userinfo();
  std::lock_guard lock(access_token_mutex_);
  access_token_ = std::move(token);
  co_return expected<void, AccountError>{};
}

void AuthService::emit_userinfo() {
  std::lock_guard lock(user_info_mutex_);
  // The callback runs with user_info_mutex_ held, so it must not call back into user_info,
  // emit_userinfo or replace_user_info, which would lock it a second time.
  options_.emit(window_events::auth::kUserInfoPublished, user_info_);
}

void AuthService::replace_user_info(std::string_view login_status) {
  std::lock_guard lock(user_info_mutex_);
  // The whole object is replaced, so the name, e-mail and picture of an earlier sign-in disappear
  // along with the old status.
  user_info_ = nlohmann::json{{"login_status", login_status}};
}

expected<void, std::string> AuthService::store_refresh_token(const std::string& token) {
  // The file comes first: when it cannot be written, the error is returned and refresh_token_
  // keeps its old value, which callers may then set themselves.
  VQ_TRY_VOID(credentials_write(options_.credentials_file, token));
  std::lock_guard lock(refresh_token_mutex_);
  refresh_token_ = token;
  return {};
}

rt::Task<void> AuthService::login(std::string email, std::string password) {
  auto fail = [this](const std::string& text) {
    print_line("sign-in failed", text);
    options_.emit(window_events::pages::kNotify, nlohmann::json::array({text, {{"type", "error"}}}));
    // The sign-in page waits for the user information: it gets it, unchanged.
    emit_userinfo();
  };
  auto answer = co_await oauth_password_grant(options_.client, options_.provider, std::move(email),
                                              std::move(password));
  if (!answer) {
    fail(answer.error().text());
    co_return;
  }
  if (auto fetched = co_await fetch_userinfo(answer->access_token); !fetched) {
    fail(fetched.error().text());
    co_return;
  }
  if (answer->refresh_token) {
    if (auto stored = store_refresh_token(*answer->refresh_token); !stored) {
      print_line("cannot store the refresh token", stored.error());
    }
  }
  emit_userinfo();
  // Started last, because the loop begins with access_token and should find the token that
  // fetch_userinfo has just cached.
  refresh_loop_start();
}

void AuthService::refresh_loop_start() {
  std::shared_ptr<LoopControl> old;
  {
    std::lock_guard lock(refresh_task_mutex_);
    old = std::move(refresh_task_);
  }
  // Cancelled outside the lock, which the old loop may itself need in order to finish.
  if (old) old->cancel();
  auto control = std::make_shared<LoopControl>();
  {
    std::lock_guard lock(refresh_task_mutex_);
    refresh_task_ = control;
  }
  // The loop gets a weak pointer, so the service must already be owned by a shared_ptr when this
  // is called.
  rt::spawn(refresh_loop(weak_from_this(), control));
}

void AuthService::refresh_loop_cancel() {
  std::shared_ptr<LoopControl> old;
  {
    std::lock_guard lock(refresh_task_mutex_);
    old = std::move(refresh_task_);
  }
  if (old) old->cancel();
}

bool AuthService::refresh_loop_running() const {
  std::lock_guard lock(refresh_task_mutex_);
  // Tells whether a handle is held. It is cleared when the loop gives up or is cancelled, though a
  // cancelled loop may still be finishing its current step.
  return refresh_task_ != nullptr;
}

// Holds the service only while it works, not while it waits, so a dropped service ends the loop.
rt::Task<void> AuthService::refresh_loop(std::weak_ptr<AuthService> weak,
                                         std::shared_ptr<LoopControl> control) {
  // Clears the handle only if it is still this loop's own; a restart may have put a newer one
  // there, which must stay.
  const auto stop = [&control](AuthService& service) {
    std::lock_guard lock(service.refresh_task_mutex_);
    if (service.refresh_task_ == control) service.refresh_task_.reset();
  };
  for (;;) {
    std::chrono::seconds wait{0};
    bool refresh_after_wait = false;
    {
      auto service = weak.lock();
      if (!service || control->cancelled) co_return;
      auto token = co_await service->access_token();
      // Checked again because a cancel may have arrived while the token was being fetched.
      if (control->cancelled) co_return;
      if (token && decode_token_claims(*token)) {
        wait = service->options_.refresh_interval;
        refresh_after_wait = true;
      } else if (!token && token.error().is_transient()) {
        // The cache is not cleared after this wait: no token was obtained, so the next round
        // simply asks again.
        wait = service->options_.retry_interval;
      } else {
        // Errors that waiting will not cure end the loop; a later successful login starts a new
        // one.
        stop(*service);
        co_return;
      }
    }
    // Ends at whichever comes first, the timeout or a cancel; the flag tells them apart.
    co_await rt::select(rt::sleep(wait), control->wake.notified());
    if (control->cancelled) co_return;
    if (refresh_after_wait) {
      auto service = weak.lock();
      if (!service) co_return;
      std::lock_guard lock(service->access_token_mutex_);
      // Dropped even if it has not expired, which sends the next access_token call past the cache
      // to the refresh token.
      service->access_token_.reset();
    }
  }
}

nlohmann::json AuthService::user_info() const {
  return read_locked(user_info_mutex_, user_info_);
}
std::optional<std::string> AuthService::cached_access_token() const {
  return read_locked(access_token_mutex_, access_token_);
}
std::optional<std::string> AuthService::refresh_token_in_memory() const {
  return read_locked(refresh_token_mutex_, refresh_token_);
}

std::shared_ptr<AuthService> auth_service() {
  // Never dropped: tasks may still use it while the process ends.
  static auto* const service = new std::shared_ptr<AuthService>(AuthService::create(AuthOptions{
      .client = http::Client(identity_http_settings()),
      .provider = identity_provider(),
      .credentials_file = credentials_path(),
      // Nothing to tell once the application has ended (the handles are cleared with it).
      .emit =
          [](std::string_view name, const nlohmann::json& payload) {
            if (hub::handles::has_main_window()) hub::handles::publish(name, payload);
          },
      .now_seconds = system_now_seconds,
  }));
  return *service;
}

void auth_init() {
  namespace payload = records::payload;
  auto service = auth_service();
  rt::spawn([service]() -> rt::Task<void> {
    service->refresh_loop_start();
    co_return;
  });
  hub::listeners::listen_task_pair(window_events::auth::kLoginPost, payload::parse_json_string_pair,
                                   [service](std::string email, std::string password) {
                                     return service->login(std::move(email), std::move(password));
                                   });
  hub::listeners::listen_task_unit(window_events::auth::kUserInfoGet, payload::parse_json_unit,
                                   [service]() -> rt::Task<void> {
                                     // Answers from the state in memory, without a request to the
                                     // provider.
                                     service->emit_userinfo();
                                     co_return;
                                   });
}

rt::Task<expected<std::string, AccountError>> auth_access_token() {
  // The pointer returned here is a temporary that is gone before the task finishes; the static in
  // auth_service keeps the service alive for it.
  return auth_service()->access_token();
}

}  // namespace vortiq::auth
