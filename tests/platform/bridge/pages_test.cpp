/*
 * Checks three helpers for serving pages, with no web view or running server: serve_frontend picks
 * a front-end file for a request path, add_policy_sources extends a content security policy, and
 * resolve_scoped_file maps a percent-encoded path to a file inside a folder. The first gets its
 * files through a lookup function over an in-memory table, and the second is driven by plain
 * strings. The scope tests use a real folder tree with symbolic links, which the fixture builds
 * before a test and removes after it.
 */
#include "vortiq/platform/bridge/pages.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <map>

namespace vortiq::platform::bridge {
namespace {

namespace fs = std::filesystem;
using framework::FrontendFile;

// The length is given because the bytes hold zeros: built from the literal alone, the string would
// end after 8 bytes instead of 16.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

const std::map<std::string, FrontendFile, std::less<>>& table() {
  // The empty type of logo.png leaves the answer's content type to the file's extension. The map's
  // std::less<> lets find take a string_view without building a string.
  static const std::map<std::string, FrontendFile, std::less<>> files{
      {"index.html", {"text/html", "<main>", {"'sha256-page'", "'sha256-app'"}}},
      {"secondary.html", {"text/html", "<second>", {"'sha256-app'"}}},
      {"docs/index.html", {"text/html", "<docs>", {}}},
      {"assets/app.js", {"text/javascript", "app()", {}}},
      {"logo.png", {"", kPng, {}}},
      {"a b.txt", {"text/plain", "spaced", {}}},
  };
  return files;
}

std::optional<FrontendFile> lookup(std::string_view path) {
  auto found = table().find(path);
  if (found == table().end()) return std::nullopt;
  return found->second;
}

constexpr std::string_view kPolicy =
    "default-src 'self' ipc:; script-src 'self' blob:; img-src 'self' asset:";

TEST(ServeFrontend, RequestPathsResolveThroughTheFallbacks) {
  struct Case {
    std::string_view request;
    std::string_view served;
    std::string_view body;
  };
  // "/secondary" names no file in the table and is found as secondary.html, "/docs" as
  // docs/index.html. "%20" decodes to the space in "a b.txt", while "%zz" is no valid escape and
  // ends at the main page.
  const Case cases[] = {
      {"/", "index.html", "<main>"},
      {"", "index.html", "<main>"},
      {"/index.html", "index.html", "<main>"},
      {"/secondary", "secondary.html", "<second>"},
      {"/secondary/", "secondary.html", "<second>"},
      {"/docs", "docs/index.html", "<docs>"},
      {"/assets/app.js", "assets/app.js", "app()"},
      {"/a%20b.txt", "a b.txt", "spaced"},
      {"/assets/missing-1234.js", "index.html", "<main>"},  // unknown scripts get the main page, as a page
      {"/%zz", "index.html", "<main>"},
  };
  for (const auto& c : cases) {
    auto response = serve_frontend(lookup, kPolicy, c.request);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.path, c.served) << c.request;
    EXPECT_EQ(response.body, c.body) << c.request;
    EXPECT_EQ(response.content_security_policy.has_value(), c.served.ends_with(".html")) << c.request;
  }
}

TEST(ServeFrontend, PagesCarryThePolicyWithTheirScriptHashes) {
  auto response = serve_frontend(lookup, kPolicy, "/");
  ASSERT_TRUE(response.content_security_policy);
  EXPECT_EQ(
      *response.content_security_policy,
      "default-src 'self' ipc:; script-src 'self' blob: 'sha256-page' 'sha256-app'; img-src 'self' asset:");
  EXPECT_EQ(response.content_type, "text/html");
  // Without a policy there is no header to send.
  EXPECT_FALSE(serve_frontend(lookup, "", "/").content_security_policy);
}

TEST(ServeFrontend, BinaryFilesAreServedByteForByteWithTheTypeOfTheirExtension) {
  auto response = serve_frontend(lookup, kPolicy, "/logo.png");
  EXPECT_EQ(response.content_type, "image/png");
  EXPECT_EQ(response.body, kPng);
  EXPECT_EQ(serve_frontend(lookup, kPolicy, "/assets/app.js").content_type, "text/javascript");
}

TEST(ServeFrontend, WithoutEvenTheMainPageTheAnswerIsNotFound) {
  auto empty = [](std::string_view) -> std::optional<FrontendFile> { return std::nullopt; };
  EXPECT_EQ(serve_frontend(empty, kPolicy, "/").status, 404);
  // A lookup that holds no function must be answered like one that finds nothing, not called.
  EXPECT_EQ(serve_frontend(nullptr, kPolicy, "/x").status, 404);
}

TEST(PolicySources, AreAddedOnceToTheirDirectiveOrToACopyOfTheDefault) {
  struct Case {
    std::string_view policy;
    std::vector<std::string> sources;
    std::string_view expected;
  };
  const Case cases[] = {
      {"default-src 'self'; connect-src ipc:",
       {"ws://a:1", "ipc:"},
       "default-src 'self'; connect-src ipc: ws://a:1"},
      {"default-src 'self' data:",
       {"ws://a:1"},
       "default-src 'self' data:; connect-src 'self' data: ws://a:1"},
      {"img-src 'self'", {"ws://a:1"}, "img-src 'self'"},  // nothing restricts connections: leave it so
      {"DEFAULT-SRC x;;  CONNECT-SRC  y ", {"z"}, "DEFAULT-SRC x; CONNECT-SRC y z"},
  };
  for (const auto& c : cases) EXPECT_EQ(add_policy_sources(c.policy, "connect-src", c.sources), c.expected);
}

class ScopedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    char pattern[] = "/tmp/vortiq-scope-test-XXXXXX";
    base_ = ::mkdtemp(pattern);
    scope_ = base_ / "data";
    fs::create_directories(scope_ / "cache");
    // The unnamed stream closes at the end of the statement, so the 3 bytes are on disk before a
    // test asks for the size.
    std::ofstream(scope_ / "cache" / "gift 1.png") << "png";
    std::ofstream(base_ / "secret.txt") << "secret";
    fs::create_symlink(base_ / "secret.txt", scope_ / "cache" / "link.png");
    fs::create_directory_symlink(scope_, base_ / "data-link");
    fs::create_directories(scope_ / "auth");
    std::ofstream(scope_ / "auth" / "credentials.json") << "{}";
    fs::create_symlink(scope_ / "auth" / "credentials.json", scope_ / "cache" / "creds.png");
    fs::create_directory_symlink(scope_ / "auth", scope_ / "cache" / "auth-link");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Escapes the separators too: /tmp/a becomes /%2Ftmp%2Fa, where the first slash belongs to the
  // request and the rest is the absolute path.
  static std::string encoded(const fs::path& path) {
    std::string out = "/";
    // As a signed char, a byte above 0x7F would be outside what isalnum accepts and would print as
    // more than two hex digits.
    for (unsigned char c : path.string()) {
      if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
        out += static_cast<char>(c);
      } else {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        out += escape;
      }
    }
    return out;
  }

  fs::path base_;
  fs::path scope_;
};

TEST_F(ScopedFiles, FilesInsideTheScopeAreFound) {
  auto file = resolve_scoped_file(scope_, encoded(scope_ / "cache" / "gift 1.png"));
  ASSERT_TRUE(file) << file.error().reason;
  EXPECT_EQ(file->path, fs::canonical(scope_ / "cache" / "gift 1.png"));
  EXPECT_EQ(file->content_type, "image/png");
  EXPECT_EQ(file->size, 3u);
  // A scope named through a link still holds its files.
  EXPECT_TRUE(resolve_scoped_file(base_ / "data-link", encoded(scope_ / "cache" / "gift 1.png")));
  EXPECT_TRUE(resolve_scoped_file(scope_, encoded(base_ / "data-link" / "cache" / "gift 1.png")));
}

TEST_F(ScopedFiles, PathsLeavingTheScopeAreForbiddenAndMissingOnesNotFound) {
  struct Case {
    std::string request;
    int status;
  };
  // The second request decodes to data/../secret.txt, a file that exists, so its 403 comes from
  // where it lies. A missing file inside the scope gets 404 instead.
  const Case cases[] = {
      {encoded(base_ / "secret.txt"), 403},
      {encoded(scope_) + "%2F..%2Fsecret.txt", 403},
      {encoded(scope_ / "cache" / "link.png"), 403},  // a link inside pointing out
      {encoded("/etc/passwd"), 403},
      {"/cache%2Fgift%201.png", 403},  // relative
      {"", 403},
      {encoded(scope_ / "cache" / "missing.png"), 404},
      {encoded(scope_ / "cache"), 404},  // a folder is no file
  };
  for (const auto& c : cases) {
    auto file = resolve_scoped_file(scope_, c.request);
    ASSERT_FALSE(file) << c.request;
    EXPECT_EQ(file.error().status, c.status) << c.request;
  }
}

TEST_F(ScopedFiles, WithheldFoldersAreRefusedHoweverTheyAreNamed) {
  const std::vector<std::string> withheld{"auth"};
  // The path of creds.png does not mention the folder at all, so the refusal has to rest on where
  // a path leads, not on how the request spells it.
  const std::string cases[] = {
      encoded(scope_ / "auth" / "credentials.json"),
      encoded(scope_ / "cache") + "%2F..%2Fauth%2Fcredentials.json",
      encoded(scope_ / "cache" / "creds.png"),                       // a link to the file
      encoded(scope_ / "cache" / "auth-link" / "credentials.json"),  // a link to the folder
      encoded(base_ / "data-link" / "auth" / "credentials.json"),    // the scope through a link
      encoded(scope_ / "auth" / "missing.json"),                     // refused before existence shows
  };
  for (const auto& request : cases) {
    auto file = resolve_scoped_file(scope_, request, withheld);
    ASSERT_FALSE(file) << request;
    EXPECT_EQ(file.error().status, 403) << request;
  }
  EXPECT_TRUE(resolve_scoped_file(scope_, encoded(scope_ / "cache" / "gift 1.png"), withheld));
  EXPECT_TRUE(resolve_scoped_file(scope_, encoded(scope_ / "auth" / "credentials.json")))
      << "withheld only when named";
}

}  // namespace
}  // namespace vortiq::platform::bridge
