/*
 * Builds and sends the service API requests. The address and token of a request are put together
 * here: a token source is awaited first, and its error ends the call before anything is sent. A
 * package listing then passes the transport, status and JSON checks in that order, each failure
 * returned as text.
 */
#include "vortiq/api/api.hpp"

#include "vortiq/auth/auth.hpp"
#include "vortiq/json/read.hpp"
#include "vortiq/platform/http/form.hpp"
#include "vortiq/remote/remote.hpp"

namespace vortiq::api {

void service_api_client_init() {
  (void)service_api_client();
}

const http::Client& service_api_client() {
  // Built on the first call and shared afterwards; concurrent first calls wait for that one
  // construction.
  static const http::Client client(http::service_settings(std::chrono::seconds(30)));
  return client;
}

std::string api_base_url() {
  return remote::service_api_base();
}

std::string api_url(std::string_view path) {
  return api_base_url() + std::string(path);
}

TokenSource account_token_source() {
  return []() -> rt::Task<expected<std::string, std::string>> {
    auto token = co_await auth::auth_access_token();
    if (!token) co_return unexpected(token.error().text());
    co_return std::move(*token);
  };
}

rt::Task<expected<http::Request, std::string>> api_authorized_request(http::Method method, std::string path,
                                                                      TokenSource tokens) {
  VQ_CO_TRY(token, co_await tokens());
  co_return http::Request{method, api_url(path), {{"Authorization", "Bearer " + *token}}, {}, {}};
}

std::string query_values_join(const std::vector<std::string>& values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined += ',';
    for (const char c : values[i]) {
      // A comma inside a value would read as a separator, so it is dropped: {"a,b", "c"} gives
      // "ab,c".
      if (c != ',') joined += c;
    }
  }
  return joined;
}

std::string packages_address(const PackageQuery& query) {
  std::string address = api_url(kPackagesPath);
  // Only the first pair follows '?'. The map yields its keys sorted, so inc = {a, b} and find =
  // {x} end in "?find=x&inc=a%2Cb".
  char separator = '?';
  for (const auto& [key, values] : query) {
    address += separator;
    address += http::form_encode(key);
    address += '=';
    address += http::form_encode(query_values_join(values));
    separator = '&';
  }
  return address;
}

rt::Task<expected<nlohmann::json, std::string>> api_list_packages(PackageQuery query, TokenSource tokens) {
  VQ_CO_TRY(token, co_await tokens());
  http::Request request{
      http::Method::Get, packages_address(query), {{"Authorization", "Bearer " + *token}}, {}, {}};
  auto response = co_await service_api_client().send(std::move(request));
  if (!response) co_return unexpected(response.error().text());
  // An answer that arrived can still carry an error status, so this comes before its body is
  // parsed.
  if (auto status = http::error_for_status(*response); !status) co_return unexpected(status.error().text());
  auto object = json::from_text(response->body, json::read_object);
  if (!object) co_return unexpected(object.error().text());
  co_return std::move(*object);
}

}  // namespace vortiq::api
