// The requests of the account service to the identity provider (OAuth 2.0): the token endpoint for the
// password and refresh-token grants, and the user-information endpoint. Every failure becomes one
// `AuthError`, whose kinds the account service tells apart (a blocked user is not a failed request).
// Nothing here keeps state between calls, and nothing here prints a request or an answer.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/records/account/account.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vortiq::auth {

namespace http = platform::http;
using records::account::TokenResponse;

inline constexpr std::string_view kScope = "offline_access openid profile email";

// Where the grants go and what they carry; `identity_provider()` gives the program's own.
struct IdentityProvider {
  std::string origin;     // scheme and host: "https://tenant.example"
  std::string client_id;  // the program's OAuth client identifier
  std::string audience;   // the service API base address followed by "/"

  std::string token_endpoint() const { return origin + "/oauth/token"; }
  std::string userinfo_endpoint() const { return origin + "/userinfo"; }
};

// The program's identity provider, from the remote addresses.
IdentityProvider identity_provider();

struct AuthError {
  enum class Kind {
    Request,         // not sent, body unreadable, or not the expected JSON; `detail` holds that text
    UserBlocked,     // the provider refused the grant because the user is blocked
    A0UnknownError,  // any other error answer of the provider
  };
  Kind kind = Kind::Request;
  std::string detail;

  // "User Blocked.", "Unknown Response Error." or the request's own text.
  std::string text() const;
};

// The exact form bodies of the two grants (fields in this order, form-encoded).
std::string password_grant_body(const IdentityProvider& provider, std::string_view username,
                                std::string_view password);
std::string refresh_grant_body(const IdentityProvider& provider, std::string_view refresh_token);

rt::Task<expected<TokenResponse, AuthError>> oauth_password_grant(const http::Client& client,
                                                                  const IdentityProvider& provider,
                                                                  std::string username, std::string password);
rt::Task<expected<TokenResponse, AuthError>> oauth_refresh_grant(const http::Client& client,
                                                                 const IdentityProvider& provider,
                                                                 std::string refresh_token);
rt::Task<expected<nlohmann::json, AuthError>> oauth_userinfo_request(const http::Client& client,
                                                                     const IdentityProvider& provider,
                                                                     std::string access_token);

// A 2xx answer passes unchanged; any other is read as the provider's error answer and mapped.
expected<http::Response, AuthError> oauth_send_parse(http::Response response);

}  // namespace vortiq::auth
