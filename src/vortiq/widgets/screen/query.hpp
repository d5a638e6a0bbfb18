// Who a new socket of "/widgets" is, from the query string of its connection request: the editor canvas
// ("handler=true") or the overlay page of one screen ("screen=<n>"). Keys and values are compared byte for
// byte, without percent-decoding or case folding; parameters the client adds for itself are ignored.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::widgets::screen {

// "a=b&c=d": parts split on "&", each on "="; a part without "=" is skipped, "a=b=c" gives a -> b, a
// later key replaces an earlier one.
std::map<std::string, std::string> parse_connection_query(std::string_view query);

// Digits with one optional leading "+", at most 2^64 - 1; leading zeros allowed.
std::optional<std::uint64_t> parse_screen_number(std::string_view text);

struct ConnectionRole {
  bool editor = false;
  std::uint64_t screen = 0;  // for a page
  friend bool operator==(const ConnectionRole&, const ConnectionRole&) = default;
};
// None: the socket is refused.
std::optional<ConnectionRole> connection_role(const std::map<std::string, std::string>& query);

}  // namespace vortiq::widgets::screen
