/*
 * Turns a connection's query string into a map of parameters and then into the role of editor or
 * page, with input that fits neither giving no role rather than a default.
 */
#include "vortiq/widgets/screen/query.hpp"

#include <limits>
#include <vector>

namespace vortiq::widgets::screen {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::map<std::string, std::string> parse_connection_query(std::string_view query) {
  std::map<std::string, std::string> entries;
  for (const auto part : split(query, '&')) {
    const auto pieces = split(part, '=');
    if (pieces.size() < 2) continue;
    entries.insert_or_assign(std::string(pieces[0]), std::string(pieces[1]));
  }
  return entries;
}

std::optional<std::uint64_t> parse_screen_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap: at 1844674407370955161 a next
    // digit 5 gives exactly 2^64 - 1, while a 6 lowers the limit to 1844674407370955160 and is
    // refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<ConnectionRole> connection_role(const std::map<std::string, std::string>& query) {
  if (query.empty()) return std::nullopt;
  // The editor's mark wins when both keys are present; any other handler value falls through to
  // the screen number.
  if (auto handler = query.find("handler"); handler != query.end() && handler->second == "true") {
    return ConnectionRole{.editor = true};
  }
  if (auto screen = query.find("screen"); screen != query.end()) {
    if (auto number = parse_screen_number(screen->second))
      return ConnectionRole{.editor = false, .screen = *number};
  }
  return std::nullopt;
}

}  // namespace vortiq::widgets::screen
