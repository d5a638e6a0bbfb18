/*
 * Builds the sign-in, refresh and user-information requests, sends them through the caller's HTTP
 * client and turns each answer into a parsed value or an AuthError. Both grants differ only in
 * their form body and share one coroutine for sending and parsing; the user-information request
 * follows the same steps with a bearer header. An answer passes the status check before its body
 * is parsed as the expected result, so a provider's error answer is not mistaken for a malformed
 * token.
 */
#include "vortiq/auth/identity.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/platform/http/form.hpp"
#include "vortiq/remote/remote.hpp"

namespace vortiq::auth {

namespace {

namespace account = records::account;

AuthError request_error(std::string detail) {
  return AuthError{AuthError::Kind::Request, std::move(detail)};
}

http::Request form_post(std::string url, std::string body) {
  return http::Request{http::Method::Post,
                       std::move(url),
                       {{"Content-Type", "application/x-www-form-urlencoded"}},
                       std::move(body),
                       {}};
}

// The request is taken by value and lives in the coroutine, but the client is held by reference
// and must outlive the returned task. A failed send and an unreadable success body both end as
// Kind::Request, while an error status gets its kind from oauth_send_parse.
rt::Task<expected<TokenResponse, AuthError>> grant(const http::Client& client, http::Request request) {
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return unexpected(request_error(sent.error().text()));
  VQ_CO_TRY(passed, oauth_send_parse(std::move(*sent)));
  auto token = json::from_text(passed->body, account::deserialize_token_response);
  if (!token) co_return unexpected(request_error("error decoding response body: " + token.error().text()));
  co_return std::move(*token);
}

}  // namespace

IdentityProvider identity_provider() {
  return IdentityProvider{remote::identity_provider_origin(), remote::identity_client_id(),
                          remote::service_api_base() + "/"};
}

std::string AuthError::text() const {
  switch (kind) {
    case Kind::UserBlocked:
      return "User Blocked.";
    case Kind::A0UnknownError:
      return "Unknown Response Error.";
    case Kind::Request:
      break;
  }
  return detail;
}

std::string password_grant_body(const IdentityProvider& provider, std::string_view username,
                                std::string_view password) {
  // The offline_access part of kScope is what asks for a refresh token, which later refresh grants
  // depend on.
  return http::form_encode_fields({{"grant_type", "password"},
                                   {"username", username},
                                   {"password", password},
                                   {"client_id", provider.client_id},
                                   {"audience", provider.audience},
                                   {"scope", kScope}});
}

std::string refresh_grant_body(const IdentityProvider& provider, std::string_view refresh_token) {
  return http::form_encode_fields(
      {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}, {"client_id", provider.client_id}});
}

rt::Task<expected<TokenResponse, AuthError>> oauth_password_grant(const http::Client& client,
                                                                  const IdentityProvider& provider,
                                                                  std::string username,
                                                                  std::string password) {
  // This is a plain function, not a coroutine: the body is complete before the task is returned,
  // so provider need not outlive the call. Only client must.
  return grant(client,
               form_post(provider.token_endpoint(), password_grant_body(provider, username, password)));
}

rt::Task<expected<TokenResponse, AuthError>> oauth_refresh_grant(const http::Client& client,
                                                                 const IdentityProvider& provider,
                                                                 std::string refresh_token) {
  return grant(client, form_post(provider.token_endpoint(), refresh_grant_body(provider, refresh_token)));
}

rt::Task<expected<nlohmann::json, AuthError>> oauth_userinfo_request(const http::Client& client,
                                                                     const IdentityProvider& provider,
                                                                     std::string access_token) {
  // Unlike the two grants, this function is itself a coroutine, so both references must stay valid
  // until the task has finished. The token is a copy of its own.
  http::Request request{
      http::Method::Get, provider.userinfo_endpoint(), {{"Authorization", "Bearer " + access_token}}, {}, {}};
  auto sent = co_await client.send(std::move(request));
  if (!sent) co_return unexpected(request_error(sent.error().text()));
  VQ_CO_TRY(passed, oauth_send_parse(std::move(*sent)));
  auto value = json::from_text(passed->body, json::read_value);
  if (!value) co_return unexpected(request_error("error decoding response body: " + value.error().text()));
  co_return std::move(*value);
}

expected<http::Response, AuthError> oauth_send_parse(http::Response response) {
  if (response.status >= 200 && response.status <= 299) return response;
  // Anything outside 200 to 299 lands here, redirects included. A 502 with an HTML page does not
  // parse and becomes Kind::Request, whereas a readable error answer becomes one of the other two
  // kinds.
  auto answer = json::from_text(response.body, records::account::deserialize_api_error_response);
  if (!answer) return unexpected(request_error("error decoding response body: " + answer.error().text()));
  // Both fields must match exactly. An "invalid_grant" with another description, such as a wrong
  // password, falls through to A0UnknownError.
  if (answer->error == "invalid_grant" && answer->error_description == "user is blocked") {
    return unexpected(AuthError{AuthError::Kind::UserBlocked, {}});
  }
  return unexpected(AuthError{AuthError::Kind::A0UnknownError, {}});
}

}  // namespace vortiq::auth
