/*
 * Decides whether a page may run a command, refusing unless a grant says otherwise. The table
 * lookup by command yields a list of grant entries, and each is tested against the page's origin
 * and window until one fits. Remote origins are compared with the entry's URL pattern part by
 * part.
 */
#include "vortiq/platform/framework/context.hpp"

#include "vortiq/base/ascii.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>

namespace vortiq::platform::framework {
namespace {

namespace urls = boost::urls;

std::string_view port_or_default(const urls::url_view& url) {
  if (url.has_port() && !url.port().empty()) return url.port();
  if (iequals(url.scheme(), "https")) return "443";
  if (iequals(url.scheme(), "http")) return "80";
  return {};
}

// A remote pattern "scheme://host[:port]/path": the path may end in "*" (any continuation). A pattern
// without query or fragment takes any; userinfo is not part of the decision.
bool matches_remote(std::string_view pattern, std::string_view address) {
  auto want = urls::parse_uri(pattern);
  auto got = urls::parse_uri(address);
  if (!want || !got) return false;
  if (!iequals(want->scheme(), got->scheme())) return false;
  if (!want->has_authority() || !got->has_authority()) return false;
  if (!iequals(want->encoded_host(), got->encoded_host())) return false;
  if (port_or_default(*want) != port_or_default(*got)) return false;

  std::string_view path_pattern = want->encoded_path();
  std::string_view path = got->encoded_path();
  if (path.empty()) path = "/";
  if (!path_pattern.empty() && path_pattern.back() == '*') {
    // The rest is a plain text prefix: "/app*" accepts "/app/x" but also "/apple".
    path_pattern.remove_suffix(1);
    if (!path.starts_with(path_pattern)) return false;
  } else if (path != (path_pattern.empty() ? "/" : path_pattern)) {
    return false;
  }
  if (want->has_query() && (!got->has_query() || want->encoded_query() != got->encoded_query())) return false;
  if (want->has_fragment() && (!got->has_fragment() || want->encoded_fragment() != got->encoded_fragment())) {
    return false;
  }
  return true;
}

bool origin_agrees(const GrantEntry& entry, const PageOrigin& origin) {
  // A local page is judged by the flag alone; its URL is not consulted.
  if (origin.local) return entry.local;
  return entry.remote && matches_remote(*entry.remote, origin.url);
}

}  // namespace

bool PermissionTable::allows(std::string_view command, std::string_view window,
                             const PageOrigin& origin) const {
  auto found = allowed.find(command);
  if (found == allowed.end()) return false;
  // Origin and window must fit the same entry; halves from two entries don't add up.
  return std::any_of(found->second.begin(), found->second.end(), [&](const GrantEntry& entry) {
    return origin_agrees(entry, origin) &&
           std::find(entry.windows.begin(), entry.windows.end(), window) != entry.windows.end();
  });
}

}  // namespace vortiq::platform::framework
