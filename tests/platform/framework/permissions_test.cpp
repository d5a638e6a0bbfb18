/*
 * Checks which commands a PermissionTable lets a window's page call. program_like_table() fills a
 * table with grants, local() and remote() build the page's origin, and the tests ask allows()
 * about combinations of command, window and origin. A call passes when one entry listed under its
 * command admits both the window and the origin; a command without entries is refused.
 */
#include "vortiq/platform/framework/context.hpp"

#include <gtest/gtest.h>

namespace vortiq::platform::framework {
namespace {

// The shape of the program's table: a common list for the two own windows, and emit alone for the live-site
// window, locally and from the live site's https pages.
PermissionTable program_like_table() {
  PermissionTable table;
  for (const char* command : {"plugin:event|emit", "plugin:event|listen", "plugin:fs|write_file",
                              "plugin:fs|scope-app-index", "plugin:window|show", "plugin:fs|read_dir"}) {
    // The entry's parts are whether local pages are admitted, an optional address pattern for
    // remote pages, and the labels of the windows it covers.
    table.allowed[command].push_back(GrantEntry{true, std::nullopt, {"main", "secondary"}});
  }
  // Repeats the entry the loop has just added for this command. A second identical grant must
  // neither widen nor cancel the first.
  table.allowed["plugin:fs|read_dir"].push_back(GrantEntry{true, std::nullopt, {"main", "secondary"}});
  // This list already holds the entry for main and secondary, and the next two are added to it.
  // Window and origin must match within one entry: main fits the first and the live site fits the
  // last, yet the live site's page in main is refused.
  auto& emit = table.allowed["plugin:event|emit"];
  emit.push_back(GrantEntry{true, std::nullopt, {"service-browser"}});
  emit.push_back(GrantEntry{false, "https://live.example/*", {"service-browser"}});
  return table;
}

struct AclCase {
  const char* what;
  const char* command;
  const char* window;
  PageOrigin origin;
  bool allowed;
};

// A default PageOrigin stands for a page of the embedded front end.
PageOrigin local() {
  return PageOrigin{};
}
PageOrigin remote(const char* url) {
  return PageOrigin{false, url};
}

TEST(PermissionTable, DecidesByCommandWindowAndOrigin) {
  const auto table = program_like_table();
  const AclCase cases[] = {
      {"live site, some path", "plugin:event|emit", "service-browser",
       remote("https://live.example/@user/live"), true},
      {"live site with query and fragment", "plugin:event|emit", "service-browser",
       remote("https://live.example/@user/live?lang=pt#top"), true},
      {"live site root without a path", "plugin:event|emit", "service-browser",
       remote("https://live.example"), true},
      {"host case does not matter", "plugin:event|emit", "service-browser", remote("https://LIVE.example/x"),
       true},
      {"explicit default port", "plugin:event|emit", "service-browser", remote("https://live.example:443/x"),
       true},
      {"plain http of that host", "plugin:event|emit", "service-browser", remote("http://live.example/x"),
       false},
      {"another host", "plugin:event|emit", "service-browser", remote("https://other.example/x"), false},
      {"host as a prefix of another", "plugin:event|emit", "service-browser",
       remote("https://live.example.evil.test/x"), false},
      {"subdomain", "plugin:event|emit", "service-browser", remote("https://www.live.example/x"), false},
      {"another port", "plugin:event|emit", "service-browser", remote("https://live.example:8443/x"), false},
      {"not an address", "plugin:event|emit", "service-browser", remote("live.example/x"), false},
      {"embedded front end in the live-site window", "plugin:event|emit", "service-browser", local(), true},
      {"live site may not listen", "plugin:event|listen", "service-browser", remote("https://live.example/x"),
       false},
      {"live-site window may not listen locally", "plugin:event|listen", "service-browser", local(), false},
      {"live site may not show windows", "plugin:window|show", "service-browser", local(), false},
      {"remote page in main", "plugin:event|emit", "main", remote("https://live.example/x"), false},
      {"write_text_file is not granted", "plugin:fs|write_text_file", "main", local(), false},
      {"write_file is granted", "plugin:fs|write_file", "main", local(), true},
      {"show from secondary", "plugin:window|show", "secondary", local(), true},
      {"set_title is not granted", "plugin:window|set_title", "main", local(), false},
      {"unknown window label", "plugin:window|show", "other", local(), false},
      {"window label is matched exactly", "plugin:window|show", "Main", local(), false},
      {"scope name passes the table", "plugin:fs|scope-app-index", "main", local(), true},
      {"duplicate entry changes nothing", "plugin:fs|read_dir", "secondary", local(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows(c.command, c.window, c.origin), c.allowed) << c.what;
  }
}

TEST(PermissionTable, PatternPathsAndQueriesNarrowTheMatch) {
  PermissionTable table;
  table.allowed["plugin:event|emit"].push_back(GrantEntry{false, "https://live.example/live/*", {"w"}});
  table.allowed["plugin:event|listen"].push_back(GrantEntry{false, "https://live.example/page?x=1", {"w"}});
  EXPECT_TRUE(table.allows("plugin:event|emit", "w", remote("https://live.example/live/abc")));
  EXPECT_FALSE(table.allows("plugin:event|emit", "w", remote("https://live.example/other")));
  EXPECT_TRUE(table.allows("plugin:event|listen", "w", remote("https://live.example/page?x=1")));
  EXPECT_FALSE(table.allows("plugin:event|listen", "w", remote("https://live.example/page?x=2")));
  EXPECT_FALSE(table.allows("plugin:event|listen", "w", remote("https://live.example/page/more?x=1")));
  EXPECT_FALSE(table.allows("plugin:event|emit", "w", local())) << "a remote-only entry admits no local page";
}

}  // namespace
}  // namespace vortiq::platform::framework
