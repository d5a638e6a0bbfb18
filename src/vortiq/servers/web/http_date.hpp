// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), the only form HTTP/1.1 senders generate.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::servers::web {

std::string format_http_date(std::time_t t);
std::optional<std::time_t> parse_http_date(std::string_view text);

}  // namespace vortiq::servers::web
