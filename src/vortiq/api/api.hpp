// The maker's service API: a JSON web API under one base address (remote::service_api_base()).
// Conventions every caller follows:
//   - each request runs on its own connection with the service's HTTP settings (time-outs included);
//   - every endpoint but "/v1/client/versions" carries "Authorization: Bearer <token>", the token taken from
//     `auth_access_token` just before the request (no request at all when that fails);
//   - answers are JSON, except the two downloads.
// Endpoints: GET "/v1/packages" (query below), GET "/v1/packages/download/<namespace>",
// POST "/v1/user/live-connect" {"unique_id": ...}, GET "/v1/client/versions", GET
// "/v1/client/download/latest".
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/platform/http/http.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::api {

namespace http = platform::http;

inline constexpr std::string_view kPackagesPath = "/v1/packages";
inline constexpr std::string_view kPackageDownloadPath =
    "/v1/packages/download/";  // followed by the namespace
inline constexpr std::string_view kLiveConnectPath = "/v1/user/live-connect";
inline constexpr std::string_view kClientVersionsPath = "/v1/client/versions";
inline constexpr std::string_view kClientDownloadLatestPath = "/v1/client/download/latest";

// Forces the creation of the service's HTTP client settings (the set-up runs it after the configuration).
void service_api_client_init();
// The client every service request uses; each request still gets a connection of its own.
const http::Client& service_api_client();

// The service API base address, and a path joined to it.
std::string api_base_url();
std::string api_url(std::string_view path);

// Where bearer tokens come from: `auth_access_token` unless a test gives its own. The error is its display
// text.
using TokenSource = std::function<rt::Task<expected<std::string, std::string>>()>;
TokenSource account_token_source();

// A request to `path` carrying a bearer token fetched now; the token source's error when there is none.
rt::Task<expected<http::Request, std::string>> api_authorized_request(
    http::Method method, std::string path, TokenSource tokens = account_token_source());

// The query of "/v1/packages": one pair per key, its values joined by ",". The keys the program sends:
// "find" (search text), "excFlags" ("dependency"), "inc" (namespaces), "version" (the program's version).
using PackageQuery = std::map<std::string, std::vector<std::string>>;

// The values with every "," removed from each, joined by ",".
std::string query_values_join(const std::vector<std::string>& values);
// The address of "/v1/packages" with the query, form-encoded ("%2C" between values, "+" for a space); the
// bare path for an empty query.
std::string packages_address(const PackageQuery& query);

// GET "/v1/packages": the answer's JSON object, or the display text of what failed (no token, the request,
// a status from 400 to 599, a body that is not JSON, or JSON that is not an object).
rt::Task<expected<nlohmann::json, std::string>> api_list_packages(
    PackageQuery query, TokenSource tokens = account_token_source());

}  // namespace vortiq::api
