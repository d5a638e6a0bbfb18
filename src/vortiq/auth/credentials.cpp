// The credentials file and the claims of an access token.
#include "vortiq/auth/auth.hpp"

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/read.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace vortiq::auth {

namespace {

int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;  // "=" included: the payload carries no padding
}

// URL-safe Base64 without padding; the unused low bits of the last character must be zero.
std::optional<std::string> decode_base64url(std::string_view text) {
  // Each character carries six bits, so a remainder of one leaves six bits that cannot fill a
  // byte. Remainders of two and three yield one and two final bytes.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    // Bits already written out are not masked off. They shift out of the top of the unsigned
    // value, and only the low bit_count bits are still pending.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // "TQ" has the values 19 and 16, which make 1232: the byte is 1232 >> 4 = 77, 'M', and the four
  // bits left are zero. "TR" makes 1233, whose last bit is set, so it is refused.
  if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::filesystem::path credentials_path() {
  return hub::handles::app_handle().app_data_dir() / "auth" / "credentials.json";
}

expected<Auth, std::string> credentials_read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return unexpected(std::error_code(errno, std::generic_category()).message());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return unexpected(std::string("cannot read ") + file.string());
  auto auth = json::from_text(text.str(), records::account::deserialize_auth);
  if (!auth) return unexpected(auth.error().text());
  return std::move(*auth);
}

expected<void, std::string> credentials_write(const std::filesystem::path& file,
                                              const std::optional<std::string>& refresh_token) {
  std::error_code error;
  // A folder that already exists sets no error, so later writes pass through here as the first one
  // does.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return unexpected("cannot create " + file.parent_path().string() + ": " + error.message());
  return records::account::write_auth_file(file, Auth{std::nullopt, std::nullopt, refresh_token});
}

expected<Claims, std::string> decode_token_claims(std::string_view token) {
  const auto opaque = [] { return unexpected(std::string(kOpaqueTokenText)); };
  const auto first = token.find('.');
  if (first == std::string_view::npos) return opaque();
  const auto second = token.find('.', first + 1);
  // Exactly two dots are required: "a.b.c" has them at 1 and 3, so the payload is the one
  // character at 2. A token with fewer or more parts is refused before anything is decoded.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return opaque();
  const auto payload = decode_base64url(token.substr(first + 1, second - first - 1));
  if (!payload) return opaque();
  auto claims = json::from_text(*payload, records::account::deserialize_claims);
  // The parser's own text is dropped here, so nothing it might quote from the payload reaches the
  // caller.
  if (!claims) return opaque();
  return *claims;
}

}  // namespace vortiq::auth
