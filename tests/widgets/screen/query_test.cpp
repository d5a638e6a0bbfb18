// Who a socket of "/widgets" is, from its connection query.
#include "vortiq/widgets/screen/query.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vortiq::widgets::screen {
namespace {

// Each raw query runs through parse_connection_query and then connection_role, and the optional
// role is compared with the table, so a refusal may come from either step. The second test pins
// the parsed entries on their own, which tells a splitting mistake from a role mistake.
TEST(ConnectionQuery, TheEditorThePageOfAScreenOrNobody) {
  const std::optional<ConnectionRole> refused;
  const auto page = [](std::uint64_t screen) { return std::optional(ConnectionRole{false, screen}); };
  // The editor's role carries screen 0 even when the query names another: "handler=true&screen=2"
  // must give {true, 0}, not {true, 2}.
  const auto editor = std::optional(ConnectionRole{true, 0});
  const struct {
    const char* query;
    std::optional<ConnectionRole> role;
  } cases[] = {
      {"screen=3", page(3)},
      {"screen=+3", page(3)},
      {"screen=007", page(7)},
      {"screen=0", page(0)},
      {"screen=18446744073709551615", page(std::numeric_limits<std::uint64_t>::max())},
      {"screen=18446744073709551616", refused},
      {"screen=99999999999999999999", refused},
      {"screen=-3", refused},
      {"screen=3x", refused},
      {"screen= 3", refused},
      {"screen=", refused},
      {"screen=+", refused},
      {"screen=++3", refused},
      {"screen=%33", refused},  // no percent-decoding
      {"", refused},
      {"screen", refused},  // a part without "=" is skipped
      {"handler=yes", refused},
      {"Handler=true", refused},
      {"handler=TRUE", refused},
      {"handler=true", editor},
      {"EIO=4&transport=polling&handler=true&t=Pq1", editor},
      {"handler=true&screen=2", editor},
      {"handler=false&screen=2", page(2)},
      {"screen=1&screen=2", page(2)},  // the later entry wins
      {"screen=2&screen=x", refused},
      {"screen=4=5", page(4)},  // pieces after the second are dropped
      {"EIO=4&transport=polling", refused},
  };
  for (const auto& c : cases) {
    // The loop goes on after a mismatch, so the trace is what names the failing query.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(connection_role(parse_connection_query(c.query)), c.role);
  }
}

TEST(ConnectionQuery, PartsSplitOnAmpersandThenOnEquals) {
  // The empty part between the two ampersands and the bare "f" vanish, "d=" keeps an empty value,
  // "=e" is stored under the empty key, and "a=b=c" keeps only "b".
  const auto entries = parse_connection_query("a=b=c&&d=&=e&f&g=1");
  const std::map<std::string, std::string> expected{{"a", "b"}, {"d", ""}, {"", "e"}, {"g", "1"}};
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace vortiq::widgets::screen
