/*
 * Converts between time_t and the fixed 29-character GMT date of HTTP headers. Both directions
 * work in UTC and use the English names below, so neither the local time zone nor the locale
 * changes the result.
 */
#include "vortiq/servers/web/http_date.hpp"

#include <array>
#include <charconv>
#include <cstdio>

namespace vortiq::servers::web {

namespace {
// Indexed by tm_wday and tm_mon, which count from 0 for Sunday and January, so the order matters.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The number must use up the whole text: "06" gives 6, "6 " fails.
bool number(std::string_view text, int& out) {
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}
}  // namespace

std::string format_http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday].data(), tm.tm_mday,
                kMonths[tm.tm_mon].data(), tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
    return std::nullopt;
  std::tm tm{};
  // Stays -1 when no month name matches, which refuses the date below.
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (kMonths[i] == s.substr(8, 3)) month = static_cast<int>(i);
  int day, year, hour, minute, second;
  if (month < 0 || !number(s.substr(5, 2), day) || !number(s.substr(12, 4), year) ||
      !number(s.substr(17, 2), hour) || !number(s.substr(20, 2), minute) || !number(s.substr(23, 2), second))
    return std::nullopt;
  // Second 60 admits a leap second; timegm() carries it over, so 08:49:60 becomes 08:50:00.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

}  // namespace vortiq::servers::web
