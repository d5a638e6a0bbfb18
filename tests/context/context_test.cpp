#include "vortiq/context/context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fw = vortiq::platform::framework;
using vortiq::context::build_framework_context;

const fw::PageOrigin kLocal{true, ""};
fw::PageOrigin remote(std::string url) { return {false, std::move(url)}; }

TEST(Context, IdentityAndWindows) {
  const auto context = build_framework_context();
  EXPECT_EQ(context.identifier, "com.morlund.vortiq");
  EXPECT_EQ(context.version, "1.1.8");
  ASSERT_EQ(context.windows.size(), 2u);
  const auto& main = context.windows[0];
  const auto& secondary = context.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_TRUE(main.create_at_start);
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(secondary.label, "secondary");
  EXPECT_EQ(secondary.page, "secondary.html");
  EXPECT_FALSE(secondary.create_at_start);
  EXPECT_EQ(secondary.width, 300);
  EXPECT_EQ(secondary.height, 600);
}

TEST(Context, ServesBothPages) {
  const auto context = build_framework_context();
  for (const char* page : {"index.html", "secondary.html"}) {
    auto file = context.frontend_files(page);
    ASSERT_TRUE(file) << page;
    EXPECT_EQ(file->mime_type, "text/html");
    EXPECT_NE(file->content.find("<html"), std::string_view::npos);
  }
  EXPECT_FALSE(context.frontend_files("assets/missing.js"));
}

TEST(Context, PermissionTableHolds107CommandsForTheOwnWindows) {
  const auto table = vortiq::context::build_permission_table();
  EXPECT_EQ(table.allowed.size(), 107u);
  for (const auto& [command, entries] : table.allowed) {
    EXPECT_TRUE(table.allows(command, "main", kLocal)) << command;
    EXPECT_TRUE(table.allows(command, "secondary", kLocal)) << command;
    EXPECT_FALSE(table.allows(command, "other", kLocal)) << command;
    EXPECT_FALSE(table.allows(command, "main", remote("https://www.tiktok.com/"))) << command;
  }
  EXPECT_EQ(table.fs_scope, (std::vector<std::string>{"$RESOURCE/**", "$APPDATA/**"}));
}

TEST(Context, PermissionDecisions) {
  const auto table = vortiq::context::build_permission_table();
  struct Case {
    const char* command;
    const char* window;
    fw::PageOrigin origin;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:event|emit", "service-browser", remote("https://www.tiktok.com/@someone/live"), true},
      {"plugin:event|emit", "service-browser", remote("https://www.tiktok.com/@x/live?lang=pt#top"), true},
      {"plugin:event|emit", "service-browser", kLocal, true},
      {"plugin:event|emit", "service-browser", remote("http://www.tiktok.com/@someone/live"), false},
      {"plugin:event|emit", "service-browser", remote("https://example.com/@someone/live"), false},
      {"plugin:event|listen", "service-browser", remote("https://www.tiktok.com/@someone/live"), false},
      {"plugin:event|listen", "service-browser", kLocal, false},
      {"plugin:fs|write_text_file", "main", kLocal, false},
      {"plugin:fs|write_file", "main", kLocal, true},
      {"plugin:window|show", "secondary", kLocal, true},
      {"plugin:window|set_title", "main", kLocal, false},
      {"plugin:window|request_user_attention", "main", kLocal, false},
      {"plugin:shell|execute", "main", kLocal, false},
      {"plugin:fs|scope-app-index", "main", kLocal, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.allows(c.command, c.window, c.origin), c.allowed)
        << c.command << " from " << c.window << " " << c.origin.url;
  }
}

TEST(Context, PolicyNamesEveryDirective) {
  const auto policy = build_framework_context().content_security_policy;
  for (const char* part : {"default-src 'self' http://localhost:8102 http://localhost:8101 ipc: http://ipc.localhost",
                           "connect-src ipc: http://ipc.localhost",
                           "img-src 'self' asset: http://asset.localhost data: blob:", "script-src 'self' blob:",
                           "style-src 'self' 'unsafe-inline'"}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
}

}  // namespace
