/*
 * Splits Windows-style path text into components and builds file name, parent and join on top of
 * that, then maps such text to this system's paths. parse_path yields byte ranges into the text,
 * so its callers cut or copy the original spelling instead of rebuilding it, except when joining
 * onto a verbatim base. The work is textual and looks at no files; absolute_path alone asks the
 * system, for the current directory. Names and separators may mix both slashes unless the prefix
 * is verbatim.
 */
#include "vortiq/integration/luascript/path_rules.hpp"

#include "vortiq/records/path_text/path_text.hpp"

#include <cstdio>

#include <unistd.h>

namespace vortiq::integration::luascript {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the prefix and its sort.
struct Prefix {
  std::size_t length = 0;
  bool drive = false;
  bool verbatim = false;
  // Set for prefixes that are rooted even with no separator after them, such as \\srv\sh. It stays
  // false for C:, since C:x is relative to that drive.
  bool implicit_root = false;
};

Prefix parse_prefix(std::string_view t) {
  // Gives the index of the next separator at or after from, or the text's length when there is
  // none.
  auto until = [&](std::size_t from, bool any_separator) {
    std::size_t i = from;
    while (i < t.size() && !(any_separator ? is_separator(t[i]) : t[i] == '\\')) ++i;
    return i;
  };
  if (t.starts_with("\\\\")) {
    if (t.substr(2).starts_with("?\\")) {
      const std::size_t rest = 4;
      if (t.substr(rest).starts_with("UNC\\")) {
        // For \\?\UNC\srv\sh\x the server starts at 8 and ends at 11, and the share ends at 14,
        // which becomes the prefix length. Without a share the prefix ends with the server.
        std::size_t server_end = until(rest + 4, false);
        std::size_t share_end = server_end < t.size() ? until(server_end + 1, false) : server_end;
        return {share_end, false, true, true};
      }
      if (t.size() >= rest + 2 && is_letter(t[rest]) && t[rest + 1] == ':')
        return {rest + 2, true, true, false};
      return {until(rest, false), false, true, true};
    }
    if (t.substr(2).starts_with(".\\")) return {until(4, true), false, false, true};
    std::size_t server_end = until(2, true);
    // With nothing between the second backslash and the next separator there is no server, and the
    // text falls through to having no prefix.
    if (server_end > 2) {
      std::size_t share_end = server_end < t.size() ? until(server_end + 1, true) : server_end;
      return {share_end, false, false, true};
    }
  }
  if (t.size() >= 2 && is_letter(t[0]) && t[1] == ':') return {2, true, false, false};
  return {};
}

}  // namespace

ParsedPath parse_path(std::string_view t) {
  ParsedPath parsed;
  const Prefix prefix = parse_prefix(t);
  parsed.prefix_length = prefix.length;
  parsed.prefix_is_drive = prefix.drive;
  parsed.prefix_is_verbatim = prefix.verbatim;
  // In a verbatim path a forward slash is an ordinary character, so \\?\C:\a/b ends in the single
  // name a/b.
  auto separator = [&](char c) { return prefix.verbatim ? c == '\\' : is_separator(c); };
  std::size_t i = prefix.length;
  if (prefix.length > 0) parsed.components.push_back({PathComponent::Kind::prefix, 0, prefix.length});
  const bool physical_root = i < t.size() && separator(t[i]);
  parsed.has_root = physical_root || prefix.implicit_root;
  if (physical_root) {
    parsed.components.push_back({PathComponent::Kind::root, i, i + 1});
    ++i;
  } else if (prefix.implicit_root) {
    // An implied root has an empty range at the prefix's end, so cutting the text there adds no
    // separator.
    parsed.components.push_back({PathComponent::Kind::root, i, i});
  }
  // A "." is kept only as the first component of a relative path: ./a gives current and name,
  // while a/./b gives just a and b.
  bool at_start = prefix.length == 0 && !parsed.has_root;
  while (i < t.size()) {
    std::size_t end = i;
    while (end < t.size() && !separator(t[end])) ++end;
    const auto name = t.substr(i, end - i);
    if (name == "." && at_start) {
      parsed.components.push_back({PathComponent::Kind::current, i, end});
    } else if (name == "..") {
      parsed.components.push_back({PathComponent::Kind::parent, i, end});
    } else if (!name.empty() && name != ".") {
      parsed.components.push_back({PathComponent::Kind::name, i, end});
    }
    at_start = false;
    // Steps over one separator. In a//b the next name is then empty and is dropped above, so
    // repeated and trailing separators yield no component.
    i = end < t.size() ? end + 1 : end;
  }
  return parsed;
}

std::optional<std::string> path_file_name(std::string_view text) {
  auto parsed = parse_path(text);
  if (parsed.components.empty() || parsed.components.back().kind != PathComponent::Kind::name)
    return std::nullopt;
  const auto& last = parsed.components.back();
  return std::string(text.substr(last.begin, last.end - last.begin));
}

std::optional<std::string> path_parent(std::string_view text) {
  auto parsed = parse_path(text);
  if (parsed.components.empty()) return std::nullopt;
  const auto kind = parsed.components.back().kind;
  if (kind != PathComponent::Kind::name && kind != PathComponent::Kind::current &&
      kind != PathComponent::Kind::parent) {
    return std::nullopt;
  }
  parsed.components.pop_back();
  if (parsed.components.empty()) return std::string();
  return std::string(text.substr(0, parsed.components.back().end));
}

std::string path_join(std::string base, std::string_view part) {
  const auto parsed_base = parse_path(base);
  const auto parsed_part = parse_path(part);
  bool need_separator = !base.empty() && !is_separator(base.back());
  if (parsed_base.prefix_length > 0 && parsed_base.prefix_length == base.size() &&
      parsed_base.prefix_is_drive) {
    need_separator = false;  // C: followed by x is C:x
  }
  // A part with its own prefix replaces the base, even a drive-relative one: a joined with C:x is
  // C:x.
  if ((parsed_part.has_root && parsed_part.prefix_length > 0) || parsed_part.prefix_length > 0) {
    return std::string(part);
  }
  if (parsed_base.prefix_is_verbatim && !part.empty()) {
    // Verbatim paths take no "." or "..": they are resolved here.
    std::vector<std::string> items;
    std::vector<PathComponent::Kind> kinds;
    for (const auto& c : parsed_base.components) {
      items.emplace_back(base.substr(c.begin, c.end - c.begin));
      kinds.push_back(c.kind);
    }
    for (const auto& c : parsed_part.components) {
      switch (c.kind) {
        case PathComponent::Kind::root:
          // A rooted part keeps just the base's prefix, which is the first item because a verbatim
          // base has one.
          items.resize(std::min<std::size_t>(items.size(), 1));
          kinds.resize(items.size());
          items.emplace_back("\\");
          kinds.push_back(c.kind);
          break;
        case PathComponent::Kind::current:
          break;
        case PathComponent::Kind::parent:
          // Only a name is removed, so ".." stops at the root: \\?\C:\a joined with ..\..\b gives
          // \\?\C:\b.
          if (!kinds.empty() && kinds.back() == PathComponent::Kind::name) {
            items.pop_back();
            kinds.pop_back();
          }
          break;
        default:
          items.emplace_back(part.substr(c.begin, c.end - c.begin));
          kinds.push_back(c.kind);
      }
    }
    std::string joined;
    bool separator = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (separator && kinds[k] != PathComponent::Kind::root) joined += '\\';
      // Written out rather than copied, since an implied root has no text: \\?\UNC\srv\sh joined
      // with x gains its backslash here.
      joined += kinds[k] == PathComponent::Kind::root ? std::string("\\") : items[k];
      separator = kinds[k] == PathComponent::Kind::root
                      ? false
                      : (kinds[k] == PathComponent::Kind::prefix ? !parsed_base.prefix_is_drive : true);
    }
    return joined;
  }
  if (parsed_part.has_root) {
    // A root without a prefix stays on the base's drive or share: C:\a joined with \b gives C:\b.
    base.resize(parsed_base.prefix_length);
  } else if (need_separator) {
    // A path written with "\" only keeps to it; anything else gets this system's separator.
    const bool backslashes = base.find('\\') != std::string::npos && base.find('/') == std::string::npos;
    base += backslashes ? '\\' : '/';
  }
  // An empty part adds nothing here, but the separator is already in place, so a joined with ""
  // gives a/.
  base += part;
  return base;
}

// Only the separators change; a drive letter has no meaning here, so C:\a becomes C:/a, a relative
// path.
std::string native_path(std::string_view text) {
  std::string native(text);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// Resolves "." and ".." by text alone, so the path need not exist and symbolic links are not
// followed. Returns nullopt when the current directory cannot be read or the result is not UTF-8.
std::optional<std::string> absolute_path(std::string_view text) {
  std::string native = native_path(text);
  if (!native.starts_with('/')) {
    char here[4096];
    if (!::getcwd(here, sizeof here)) return std::nullopt;
    native = std::string(here) + "/" + native;
  }
  // Noted before the split, which loses it, so that a/ keeps its final slash.
  const bool trailing = native.size() > 1 && native.back() == '/';
  // The views point into native, which must not change while they are in use.
  std::vector<std::string_view> names;
  std::string_view rest(native);
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // At the root there is nothing to remove, so /../a gives /a.
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string absolute;
  for (auto name : names) {
    absolute += '/';
    absolute += name;
  }
  // With no names left, as for /a/.., the result is the root itself; one slash serves that case
  // and the trailing one.
  if (absolute.empty() || trailing) absolute += '/';
  if (!records::path_text::is_valid_utf8(absolute)) return std::nullopt;
  return absolute;
}

std::string quoted_path(std::string_view text) {
  std::string quoted = "\"";
  for (char ch : text) {
    // Unsigned, because a signed char would make UTF-8 bytes negative and send them to the
    // control-character branch; they are copied unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        quoted += "\\\\";
        break;
      case '"':
        quoted += "\\\"";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\0':
        quoted += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escape[16];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          quoted += escape;
        } else {
          quoted += ch;
        }
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace vortiq::integration::luascript
