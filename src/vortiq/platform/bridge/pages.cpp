/*
 * Answers page requests from two sources: the program's own front-end files, found by name through
 * a callback, and files on disk below one asset folder. Front-end HTML also gets the content
 * security policy, widened by the hashes of its scripts. For the asset folder a path is decoded,
 * checked as text, then resolved through links and checked again. Its result is a path, size and
 * type, with the bytes left to the caller, or a status and reason.
 */
#include "vortiq/platform/bridge/pages.hpp"

#include "vortiq/base/ascii.hpp"
#include "vortiq/base/percent.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace vortiq::platform::bridge {
namespace {

namespace fs = std::filesystem;

// The length test comes first, since the subtraction would wrap round for a text shorter than the
// suffix.
bool ends_with_nocase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && iequals(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Runs of white space count as one separator and give no empty words. The cast to unsigned char is
// needed because isspace is undefined for negative values, which bytes above 0x7F can be.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits at semicolons; the first word of each part is the name and the rest its sources.
// "default-src 'self'; img-src a b;" gives two directives, the empty part after the last semicolon
// being skipped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const auto semicolon = policy.find(';');
    auto words = split_words(trim(policy.substr(0, semicolon)));
    policy = semicolon == std::string_view::npos ? std::string_view{} : policy.substr(semicolon + 1);
    if (words.empty()) continue;
    Directive directive{std::move(words.front()), {}};
    directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
    directives.push_back(std::move(directive));
  }
  return directives;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  // Dereferenced at once, which relies on BadEscape::keep giving a result for malformed escapes
  // too.
  return *vortiq::percent_decode(text, false, BadEscape::keep);
}

// Adds sources to one directive and writes the policy out again with single spaces and "; "
// between directives. "default-src 'self'" with script-src and the source 'sha256-x' becomes
// "default-src 'self'; script-src 'self' 'sha256-x'".
std::string add_policy_sources(std::string_view policy, std::string_view directive,
                               const std::vector<std::string>& sources) {
  auto directives = parse_policy(policy);
  const auto named = [&](std::string_view name) {
    return std::find_if(directives.begin(), directives.end(),
                        [&](const Directive& d) { return iequals(d.name, name); });
  };
  auto target = named(directive);
  if (target == directives.end()) {
    auto fallback = named("default-src");
    // With neither directive the policy does not restrict this kind of content, and adding one
    // would start to.
    if (fallback == directives.end()) return std::string(policy);
    // A browser that finds the specific directive ignores default-src for it, so the fallback's
    // sources are copied to stay allowed.
    directives.push_back(Directive{std::string(directive), fallback->sources});
    // push_back may move the elements, so the iterator is taken afresh; `fallback` is not used
    // after this point.
    target = directives.end() - 1;
  }
  for (const auto& source : sources) {
    if (std::find(target->sources.begin(), target->sources.end(), source) == target->sources.end()) {
      target->sources.push_back(source);
    }
  }
  std::string text;
  for (const auto& d : directives) {
    if (!text.empty()) text += "; ";
    text += d.name;
    for (const auto& source : d.sources) text += " " + source;
  }
  return text;
}

// The dot is part of each extension, so "a.mjs" does not match ".js" and the order of entries does
// not matter. The returned view points at a literal and can be kept.
std::string_view content_type_for(std::string_view path) {
  // Keep the size equal to the number of entries: a spare slot would hold an empty extension,
  // which matches every path.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html"},        {".htm", "text/html"},   {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},    {".svg", "image/svg+xml"},
      {".png", "image/png"},         {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},         {".webp", "image/webp"}, {".ico", "image/x-icon"},
      {".json", "application/json"}, {".txt", "text/plain"},  {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},         {".ogg", "audio/ogg"},   {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".woff", "font/woff"},  {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    if (ends_with_nocase(path, extension)) return type;
  }
  return "application/octet-stream";
}

// Tries the path itself, then as a page, then as a folder, and last the root index.html: "/docs/"
// looks for "docs", "docs.html", "docs/index.html" and "index.html". The last step lets addresses
// that exist only in the page's own routing load, so 404 comes only when index.html is missing too
// or `files` is empty.
PageResponse serve_frontend(const framework::FrontendFiles& files, std::string_view policy,
                            std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  PageResponse response;
  std::optional<framework::FrontendFile> file;
  for (std::string candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    if (files) file = files(candidate);
    if (file) {
      response.path = std::move(candidate);
      break;
    }
  }
  if (!file) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "not found";
    return response;
  }
  // The type follows the candidate that was found, not the request: "docs" served from
  // "docs/index.html" is text/html.
  response.content_type =
      file->mime_type.empty() ? std::string(content_type_for(response.path)) : std::string(file->mime_type);
  response.body = std::move(file->content);
  if (ends_with_nocase(response.path, ".html") && !policy.empty()) {
    response.content_security_policy = add_policy_sources(policy, "script-src", file->script_hashes);
  }
  return response;
}

expected<ScopedFile, ScopeRefusal> resolve_scoped_file(const fs::path& scope, std::string_view encoded_path,
                                                       const std::vector<std::string>& withheld) {
  // Only the separator after the host is removed; the absolute path's own slash must follow,
  // usually encoded. "/%2Fhome%2Fa.png" decodes to "/home/a.png", while "/home/a.png" loses its
  // slash and is refused.
  if (!encoded_path.empty() && encoded_path.front() == '/') encoded_path.remove_prefix(1);
  const std::string decoded = percent_decode(encoded_path);
  // A NUL byte would end the path early in system calls, so the file opened would differ from the
  // path checked here.
  if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos) {
    return unexpected(ScopeRefusal{403, "not an absolute path"});
  }
  std::error_code error;
  const fs::path root = fs::canonical(scope, error);
  if (error) return unexpected(ScopeRefusal{403, "the asset folder does not exist"});
  // Lexically first: a path that leaves the scope is refused as such, whether it exists or not.
  const fs::path requested = fs::path(decoded).lexically_normal();
  // Compares whole components, not characters. With root /srv/assets, /srv/assets-old/a is
  // "../assets-old/a" and so outside; the root itself is "." and counts as inside until the
  // regular file test.
  const auto inside = [&root](const fs::path& path) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  };
  // Resolves links in the part that exists and keeps the rest as text, so it works for missing
  // files. Either form may pass here: when the scope is named through a link, only the resolved
  // one lies under the canonical root.
  const fs::path weak = fs::weakly_canonical(requested, error);
  if (!inside(requested) && !inside(weak)) return unexpected(ScopeRefusal{403, "outside the asset scope"});
  // Looks at the first component below the root only: with "private" withheld, private/a is
  // refused and docs/private/a is not.
  const auto is_withheld = [&](const fs::path& path) {
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() &&
           std::find(withheld.begin(), withheld.end(), relative.begin()->string()) != withheld.end();
  };
  // Comes before the existence test and uses the same words as a path outside, so a withheld name
  // gets the same answer whether or not the file exists.
  if (is_withheld(requested) || is_withheld(weak))
    return unexpected(ScopeRefusal{403, "outside the asset scope"});
  const fs::path resolved = fs::canonical(requested, error);
  if (error) return unexpected(ScopeRefusal{404, "no such file"});
  // The deciding check, on the path with all links resolved: a link inside the folder that leads
  // out of it passes the textual test above and is refused here.
  if (!inside(resolved) || is_withheld(resolved))
    return unexpected(ScopeRefusal{403, "outside the asset scope"});
  if (!fs::is_regular_file(resolved, error)) return unexpected(ScopeRefusal{404, "not a file"});
  ScopedFile file;
  file.size = fs::file_size(resolved, error);
  if (error) return unexpected(ScopeRefusal{404, "cannot read the file"});
  file.content_type = content_type_for(resolved.string());
  // The resolved path is handed on, so the caller opens the path that was checked and not the link
  // that led to it.
  file.path = resolved;
  return file;
}

}  // namespace vortiq::platform::bridge
