/*
 * Turns the account service's JSON into plain records and writes two of those records back as
 * text. The readers hand `read_struct` an empty record and a table of its members, so the table
 * alone decides which keys an answer must hold. Writing the sign-in runs from `serialize_auth`
 * through `auth_to_file_text` to `write_auth_file`, and carries less than reading accepts.
 */
#include "vortiq/records/account/account.hpp"

#include "vortiq/json/read.hpp"
#include "vortiq/json/write.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

namespace vortiq::records::account {

json::Result<Auth> deserialize_auth(json::Reader& r) {
  // With no required member, `{}` also reads as an Auth, with all three left empty, so success
  // does not mean there is something to sign in with.
  return json::read_struct(r, "Auth", Auth{}, json::optional("email", &Auth::email),
                           json::optional("password", &Auth::password),
                           json::optional("refresh_token", &Auth::refresh_token));
}

json::Result<Claims> deserialize_claims(json::Reader& r) {
  return json::read_struct(r, "Claims", Claims{}, json::required("exp", &Claims::exp));
}

json::Result<TokenResponse> deserialize_token_response(json::Reader& r) {
  return json::read_struct(r, "TokenResponse", TokenResponse{},
                           json::required("access_token", &TokenResponse::access_token),
                           json::optional("refresh_token", &TokenResponse::refresh_token),
                           json::required("expires_in", &TokenResponse::expires_in),
                           json::required("token_type", &TokenResponse::token_type));
}

json::Result<ApiErrorResponse> deserialize_api_error_response(json::Reader& r) {
  return json::read_struct(r, "ApiErrorResponse", ApiErrorResponse{},
                           json::required("error", &ApiErrorResponse::error),
                           json::required("error_description", &ApiErrorResponse::error_description));
}

json::Result<ResponseData> deserialize_response_data(json::Reader& r) {
  return json::read_struct(r, "ResponseData", ResponseData{},
                           json::required("latest", &ResponseData::latest));
}

nlohmann::json serialize_auth(const Auth& auth) {
  nlohmann::json obj = nlohmann::json::object();
  json::json_put_owned_string(obj, "refresh_token", auth.refresh_token);
  return obj;
}

std::string auth_to_file_text(const Auth& auth) {
  return json::dump(serialize_auth(auth), json::Style::pretty);
}

vortiq::expected<void, std::string> write_auth_file(const std::filesystem::path& path, const Auth& auth) {
  // The leading zero makes the mode octal; a plain 600 would be 01130, quite other permission
  // bits.
  return misc::atomic_file::write_file_atomic(path, auth_to_file_text(auth),
                                              misc::atomic_file::Options{0600});
}

std::string response_data_to_json_text(const ResponseData& data) {
  std::string out;
  json::TextWriter w(out);
  // The text is complete only after `end_object`; a `latest` of 1.4.0 gives {"latest":"1.4.0"}.
  w.begin_object().key("latest").string(data.latest).end_object();
  return out;
}

}  // namespace vortiq::records::account
