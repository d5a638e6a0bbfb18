// Records of the account service: the stored sign-in, the identity provider's token answers, the
// claims of an access token and the service's version answer. All are read from JSON text, so only
// white space may follow the value and every error carries its line and column.
//
// Auth and TokenResponse hold credentials: they have no text form for logs, and nothing here prints them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vortiq/base/expected.hpp"
#include "vortiq/json/reader.hpp"

namespace vortiq::records::account {

// The credentials file. The program stores only the refresh token; a file holding an e-mail and a
// password instead is read too, signed in with once and replaced.
struct Auth {
  std::optional<std::string> email;
  std::optional<std::string> password;
  std::optional<std::string> refresh_token;
};

// The payload of an access token; only its expiry (seconds since the Unix epoch) is kept.
struct Claims {
  std::uint64_t exp = 0;
};

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  std::string token_type;
};

struct ApiErrorResponse {
  std::string error;
  std::string error_description;
};

// The newest version of the program the service offers.
struct ResponseData {
  std::string latest;
};

json::Result<Auth> deserialize_auth(json::Reader& r);
json::Result<Claims> deserialize_claims(json::Reader& r);
json::Result<TokenResponse> deserialize_token_response(json::Reader& r);
json::Result<ApiErrorResponse> deserialize_api_error_response(json::Reader& r);
json::Result<ResponseData> deserialize_response_data(json::Reader& r);

// The stored form: {"refresh_token": token or null}; the e-mail and password are never stored.
nlohmann::json serialize_auth(const Auth& auth);
// That form with a two-space indent, as the credentials file holds it.
std::string auth_to_file_text(const Auth& auth);
// Replaces the credentials file atomically; the new file is readable by its owner only (mode 0600).
vortiq::expected<void, std::string> write_auth_file(const std::filesystem::path& path, const Auth& auth);

// {"latest":"..."}, the payload of "settings::latest::post".
std::string response_data_to_json_text(const ResponseData& data);

}  // namespace vortiq::records::account
