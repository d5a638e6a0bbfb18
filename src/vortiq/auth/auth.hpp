// The account service: keeps the user signed in at the identity provider, keeps the refresh token in
// "auth/credentials.json" of the data folder (mode 0600, nothing else stored) and in memory, hands a valid
// access token to every caller of the maker's service API, and keeps the user information the front end
// shows as the synchronised value "authservice::userinfo".
//
// Events: "authservice::login::post" ([email, password]) signs in; "s::authservice::userinfo::get" (null)
// re-sends "c::authservice::userinfo::post". A failed sign-in is told with "notification::notify".
//
// No secret (password, refresh token, access token) is ever printed, logged or put in an error text.
#pragma once

#include "vortiq/auth/identity.hpp"
#include "vortiq/base/expected.hpp"
#include "vortiq/records/account/account.hpp"
#include "vortiq/rt/async_mutex.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::auth {

using records::account::Auth;
using records::account::Claims;

inline constexpr std::string_view kNotSignedInText = "refresh token is invalid";
inline constexpr std::string_view kOpaqueTokenText = "o token é possivelmente opaco";

// What `auth_access_token` and its helpers fail with.
struct AccountError {
  enum class Kind {
    NotSignedIn,  // no usable credentials: "refresh token is invalid"
    Provider,     // the identity provider's error (`provider`)
    OpaqueToken,  // the token's payload does not decode: "o token é possivelmente opaco"
    Clock,        // the system clock reads before 1970 (`detail`)
  };
  Kind kind = Kind::NotSignedIn;
  std::optional<AuthError> provider;
  std::string detail;

  std::string text() const;
  // A request that did not get through (network, time-out, unreadable answer): worth trying again later.
  bool is_transient() const;
};

using Emitter = std::function<void(std::string_view name, const nlohmann::json& payload)>;
using Clock = std::function<expected<std::uint64_t, std::string>()>;  // seconds since the Unix epoch

struct AuthOptions {
  http::Client client;  // every identity-provider request
  IdentityProvider provider;
  std::filesystem::path credentials_file;
  Emitter emit;                                                   // to every window
  Clock now_seconds;                                              // the system clock when unset
  std::chrono::seconds refresh_interval = std::chrono::hours(6);  // between two refreshes of the loop
  std::chrono::seconds retry_interval = std::chrono::minutes(1);  // after a refresh that did not get through
};

// The HTTP settings of identity-provider requests: time-outs keep a hung request from holding the token
// lock for ever.
http::Settings identity_http_settings();

// The system clock in whole seconds since the Unix epoch, or the clock's error text before it.
expected<std::uint64_t, std::string> system_now_seconds();

class AuthService : public std::enable_shared_from_this<AuthService> {
 public:
  static std::shared_ptr<AuthService> create(AuthOptions options);
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  // A valid access token: the cached one while it has not expired, else one from a refresh grant with
  // the refresh token in memory, else (once per run) from the credentials file. One caller at a time.
  rt::Task<expected<std::string, AccountError>> access_token();
  // Requests the user information with `token`, publishes it as "logged" and caches the token.
  rt::Task<expected<void, AccountError>> fetch_userinfo(std::string token);
  // Emits "c::authservice::userinfo::post" with the user information.
  void emit_userinfo();
  // Signs in with the password grant (the task of "authservice::login::post").
  rt::Task<void> login(std::string email, std::string password);
  // Replaces the running refresh loop by a new one.
  void refresh_loop_start();
  // Ends the refresh loop, if one runs (it stops at its next wait).
  void refresh_loop_cancel();

  // Copies of the state, for the front end and for tests.
  nlohmann::json user_info() const;
  std::optional<std::string> cached_access_token() const;
  std::optional<std::string> refresh_token_in_memory() const;
  bool refresh_loop_running() const;

 private:
  struct LoopControl;
  explicit AuthService(AuthOptions options);

  rt::Task<expected<std::string, AccountError>> token_from_refresh(const std::string& refresh_token);
  rt::Task<expected<std::string, AccountError>> token_from_file();
  void replace_user_info(std::string_view login_status);
  expected<void, std::string> store_refresh_token(const std::string& token);
  expected<std::uint64_t, std::string> now() const;
  static rt::Task<void> refresh_loop(std::weak_ptr<AuthService> service,
                                     std::shared_ptr<LoopControl> control);

  AuthOptions options_;
  rt::AsyncMutex token_lock_;  // held for a whole access_token()
  mutable std::mutex credentials_loaded_mutex_;
  bool credentials_loaded_ = false;
  mutable std::mutex user_info_mutex_;
  nlohmann::json user_info_ = nlohmann::json::object();
  mutable std::mutex refresh_task_mutex_;
  std::shared_ptr<LoopControl> refresh_task_;
  mutable std::mutex access_token_mutex_;
  std::optional<std::string> access_token_;
  mutable std::mutex refresh_token_mutex_;
  std::optional<std::string> refresh_token_;
};

// The process-wide account service, created on first use (after the set-up has stored APP_HANDLE).
std::shared_ptr<AuthService> auth_service();

// Set-up step: creates the account service, starts its first refresh and registers its two listeners.
void auth_init();

// The one way to a bearer token for the maker's service API.
rt::Task<expected<std::string, AccountError>> auth_access_token();

// "auth/credentials.json" in the data folder of APP_HANDLE.
std::filesystem::path credentials_path();
// Blocking: the file's `Auth` record, or why it cannot be had (no file, unreadable, not such a record).
expected<Auth, std::string> credentials_read(const std::filesystem::path& file);
// Blocking: replaces the file by {"refresh_token": token or null}, mode 0600, creating its folder.
expected<void, std::string> credentials_write(const std::filesystem::path& file,
                                              const std::optional<std::string>& refresh_token);

// The claims of a JSON Web Token in compact form (the signature is not verified); any failure is the one
// error "o token é possivelmente opaco".
expected<Claims, std::string> decode_token_claims(std::string_view token);

}  // namespace vortiq::auth
