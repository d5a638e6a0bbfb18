/*
 * Checks an absolute URL with Boost.URL and adds rules for the web's own schemes that the general
 * URI grammar does not have: a required host and default ports. The steps of parse build on each
 * other, as the scheme table is searched with the normalised scheme. Equality compares the
 * resulting text, so spellings that normalise alike are equal.
 */
#include "vortiq/records/gift/icon_url.hpp"

#include <array>
#include <cctype>

#include <boost/url.hpp>

#include "vortiq/json/write.hpp"

namespace vortiq::records::gift {
namespace {

namespace urls = boost::urls;

struct Special {
  std::string_view scheme;
  std::string_view default_port;  // empty: none
};
constexpr std::array<Special, 6> special_schemes{
    {{"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}, {"file", ""}}};

// Compares exactly, so the scheme must already be in lower case; parse calls this after
// normalize() for that reason.
const Special* special(std::string_view scheme) {
  for (const auto& s : special_schemes)
    if (s.scheme == scheme) return &s;
  return nullptr;
}

// A scheme and its colon open every absolute URL.
bool has_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

std::string failure(std::string_view reason, std::string_view input) {
  std::string out(reason);
  out += ": ";
  json::append_string(out, input);
  return out;
}

}  // namespace

vortiq::expected<IconUrl, std::string> IconUrl::parse(std::string_view text) {
  if (!has_scheme(text)) return vortiq::unexpected(failure("relative URL without a base", text));
  auto parsed = urls::parse_uri(text);
  if (!parsed) return vortiq::unexpected(failure("invalid URL", text));
  urls::url u(*parsed);
  u.normalize();
  const Special* s = special(u.scheme());
  // "file" is exempt because its URLs commonly have an empty host, as in three slashes before the
  // path.
  if (s && s->scheme != "file" && (!u.has_authority() || u.encoded_host().empty()))
    return vortiq::unexpected(failure("empty host", text));
  // Port 443 goes under https while 8443 stays; a colon with no digits after it goes under any
  // scheme.
  if (u.has_port() && (u.port().empty() || (s && u.port() == s->default_port))) u.remove_port();
  if (u.has_authority() && u.encoded_path().empty()) u.set_path_absolute(true);
  return IconUrl(std::string(u.buffer()));
}

}  // namespace vortiq::records::gift
