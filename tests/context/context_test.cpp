/*
 * Checks the data compiled into the program: its identity and windows, the permission table, the
 * content security policy and the embedded front-end files. The expected values come partly from
 * literals here and partly from the build itself, namely the version in CMakeLists.txt and the
 * files the front-end build wrote, so those tests need the source and build directories at run
 * time. The page tests build on one another: policy_hash recomputes the script hashes from the
 * embedded bytes, the hash lists are compared with them, and the serving test then looks for those
 * hashes in the policy sent with each page.
 */
#include "vortiq/context/context.hpp"
#include "vortiq/context/embedded_files.hpp"
#include "vortiq/platform/bridge/pages.hpp"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fw = vortiq::platform::framework;
using vortiq::context::build_framework_context;

// The two origins the permission checks tell apart: a page of the program itself, which has no URL
// to match, and a page at a web address, built by remote().
const fw::PageOrigin kLocal{true, ""};
fw::PageOrigin remote(std::string url) {
  return {false, std::move(url)};
}

// Declared ahead of its definition because project_version() calls it first.
std::string read_file(const std::filesystem::path& path);

// The version the build system gives the project, read from its own declaration.
std::string project_version() {
  // Kept in a named variable because the match results below point into this string and do not
  // copy it. A file that cannot be opened reads as empty text.
  const auto lists = read_file(std::filesystem::path(VORTIQ_SOURCE_DIR) / "CMakeLists.txt");
  std::smatch found;
  // Captures the digits and dots after VERSION: "project(vortiq VERSION 1.4.2" gives "1.4.2".
  // Without a match the result is empty, which the caller has to check.
  if (!std::regex_search(lists, found, std::regex(R"(project\(\s*vortiq\s+VERSION\s+([0-9.]+))"))) return {};
  return found[1];
}

TEST(Context, IdentityAndWindows) {
  const auto context = build_framework_context();
  EXPECT_EQ(context.identifier, "com.morlund.vortiq");
  const auto version = project_version();
  // Stops here, so that an unreadable file is reported as such and not as a version mismatch.
  ASSERT_FALSE(version.empty()) << "no version in the project's CMakeLists.txt";
  EXPECT_EQ(context.version, version);
  // Fatal, since the two windows are taken by index further down.
  ASSERT_EQ(context.windows.size(), 2u);
  // Every window opens a page the program carries, and the own-window grants name every window.
  const auto table = vortiq::context::build_permission_table();
  for (const auto& window : context.windows) {
    const auto page = vortiq::context::embedded_file_get(window.page);
    ASSERT_TRUE(page) << window.label << ": " << window.page << " is not embedded";
    EXPECT_NE(page->find("<script type=\"module\""), std::string::npos)
        << window.page << " is not a built page";
    EXPECT_TRUE(table.allows("plugin:window|show", window.label, kLocal)) << window.label;
  }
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

TEST(Context, PermissionTableHolds107CommandsForTheOwnWindows) {
  const auto table = vortiq::context::build_permission_table();
  EXPECT_EQ(table.allowed.size(), 107u);
  // A grant depends on the command, the window's label and the page's origin together. Each
  // command is therefore tried with one wrong part at a time: an unknown label with a local page,
  // then a known label with a remote page.
  for (const auto& [command, entries] : table.allowed) {
    EXPECT_TRUE(table.allows(command, "main", kLocal)) << command;
    EXPECT_TRUE(table.allows(command, "secondary", kLocal)) << command;
    EXPECT_FALSE(table.allows(command, "other", kLocal)) << command;
    EXPECT_FALSE(table.allows(command, "main", remote("https://www.tiktok.com/"))) << command;
  }
  // Compared as a whole vector, so an added path or a different order fails too.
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
  // The rows change one part at a time. The service-browser window may emit from a local page or
  // from a matching https address, but the same address over http, or another host, is refused,
  // and so is listening. Commands match by their full name: write_file is granted to the main
  // window while write_text_file is not.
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
  for (const char* part :
       {"default-src 'self' http://localhost:8102 http://localhost:8101 ipc: http://ipc.localhost",
        "connect-src ipc: http://ipc.localhost", "img-src 'self' asset: http://asset.localhost data: blob:",
        "script-src 'self' blob:", "style-src 'self' 'unsafe-inline'"}) {
    // A plain substring search: each part must appear with its sources in exactly this order,
    // while further sources may follow it.
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  }
}

namespace fs = std::filesystem;
using vortiq::context::embedded_file_get;
using vortiq::context::embedded_page_hashes;
using vortiq::context::embedded_summary;

// The hash form of the pages' policy: "'sha256-" + Base64 of the digest + "'".
std::string policy_hash(const std::string& bytes) {
  // Sized for the largest digest the library can produce; EVP_Digest sets length to the bytes
  // really written, 32 for SHA-256.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each started group of 3 bytes into 4 characters. For 32 bytes that is 4 * 11 =
  // 44, and one more because EVP_EncodeBlock also writes a terminating NUL. Its return value
  // leaves that NUL out, so the resize to 44 drops it.
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  base64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, length)));
  return "'sha256-" + base64 + "'";
}

// Binary mode keeps the bytes unchanged, which the byte-for-byte comparison and the hashes rely
// on. A missing file gives an empty string and no error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the front-end build wrote, before it was compressed into the program.
const fs::path kBuildOutput = fs::path(VORTIQ_BINARY_DIR) / "src/vortiq/context/frontend-dist";
constexpr std::string_view kEmptyTextHash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";

TEST(EmbeddedFiles, EveryBuiltFileIsEmbeddedAndDecompressesToItsBytes) {
  const auto summary = embedded_summary();
  std::vector<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(kBuildOutput)) {
    if (entry.is_regular_file())
      built.push_back(entry.path().lexically_relative(kBuildOutput).generic_string());
  }
  // Directory iteration has no defined order, so the list is sorted before it is compared;
  // summary.paths has to be in the same order.
  std::sort(built.begin(), built.end());
  EXPECT_EQ(summary.paths, built);
  std::size_t plain = 0;
  for (const auto& path : built) {
    auto content = embedded_file_get(path);
    // Fatal, because the content is dereferenced right after.
    ASSERT_TRUE(content) << path;
    EXPECT_EQ(*content, read_file(kBuildOutput / path)) << path;
    plain += content->size();
  }
  EXPECT_EQ(plain, summary.plain_bytes);
  EXPECT_LT(summary.compressed_bytes, summary.plain_bytes);
  std::printf("embedded front end: %zu files, %zu bytes compressed, %zu bytes plain\n", summary.files,
              summary.compressed_bytes, summary.plain_bytes);
  // The lookup takes exact keys and has no fallback. Falling back to the main page is the work of
  // serve_frontend, tested below.
  EXPECT_FALSE(embedded_file_get("assets/missing.js"));
  EXPECT_FALSE(embedded_file_get("/index.html")) << "keys carry no leading slash";
}

TEST(EmbeddedFiles, PagesListEveryScriptHashAndTheirOwnInlineScripts) {
  std::vector<std::string> scripts;
  for (const auto& path : embedded_summary().paths) {
    // Collected in the order of the summary's paths, which is also the order expected in each
    // page's hash list.
    if (path.ends_with(".js")) scripts.push_back(policy_hash(*embedded_file_get(path)));
  }
  ASSERT_FALSE(scripts.empty());
  for (const char* page : {"index.html", "secondary.html"}) {
    auto hashes = embedded_page_hashes(page);
    // With 3 embedded scripts a page must list 4 hashes: the 3 scripts first, then the one of its
    // own script element. The check is fatal because std::equal below reads as many hashes as
    // there are scripts.
    ASSERT_EQ(hashes.size(), scripts.size() + 1) << page << ": one module script element each";
    EXPECT_TRUE(std::equal(scripts.begin(), scripts.end(), hashes.begin())) << page;
    EXPECT_EQ(hashes.back(), kEmptyTextHash) << page << ": the module element has no inline text";
  }
  // A path that is not an embedded page still gets the script hashes, but no inline one after
  // them.
  EXPECT_EQ(embedded_page_hashes("assets/anything.js"), scripts);
}

TEST(EmbeddedFiles, ServedWithFallbacksAndThePolicyOnPagesOnly) {
  const auto context = build_framework_context();
  const auto serve = [&](std::string_view request) {
    return vortiq::platform::bridge::serve_frontend(context.frontend_files, context.content_security_policy,
                                                    request);
  };
  struct Case {
    const char* request;
    const char* served;
    const char* type;
  };
  // Some embedded script, picked from the summary; the last match wins. The table below keeps
  // pointers into this string, so it must stay unchanged while the cases run. Adding 1 to the
  // pointer skips the slash: "/assets/a.js" is requested and "assets/a.js" is the key.
  std::string script;
  for (const auto& path : embedded_summary().paths) {
    if (path.starts_with("assets/") && path.ends_with(".js")) script = "/" + path;
  }
  const Case cases[] = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/secondary", "secondary.html", "text/html"},
      {"/secondary.html", "secondary.html", "text/html"},
      {"/assets/not-built.js", "index.html", "text/html"},  // an unknown script gets the main page
      {"/vortiq.svg", "vortiq.svg", "image/svg+xml"},
      {script.c_str(), script.c_str() + 1, "text/javascript"},
  };
  // One list serves both pages, since the test above finds the same hashes for index.html and
  // secondary.html.
  const auto hashes = embedded_page_hashes("index.html");
  for (const auto& c : cases) {
    const auto response = serve(c.request);
    EXPECT_EQ(response.status, 200) << c.request;
    EXPECT_EQ(response.path, c.served) << c.request;
    EXPECT_EQ(response.content_type, c.type) << c.request;
    EXPECT_EQ(response.body, *embedded_file_get(c.served)) << c.request;
    // Judged by the file that was served and not by the request: "/assets/not-built.js" falls back
    // to index.html and so must carry a policy.
    ASSERT_EQ(response.content_security_policy.has_value(), std::string_view(c.served).ends_with(".html"))
        << c.request;
    if (!response.content_security_policy) continue;
    const auto& policy = *response.content_security_policy;
    // Cut off at script-src, so that a hash standing only in an earlier directive does not count.
    // If the directive were absent, substr would throw and fail the test.
    const auto script_src = policy.substr(policy.find("script-src"));
    for (const auto& hash : hashes)
      EXPECT_NE(script_src.find(hash), std::string::npos) << c.request << " " << hash;
    EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    EXPECT_NE(policy.find("connect-src ipc: http://ipc.localhost"), std::string::npos);
  }
}

TEST(EmbeddedFiles, CorruptStreamsGiveNothing) {
  using vortiq::context::brotli_decompress;
  // The explicit lengths decide each case: 9 is the whole stream, 6 ends it in the middle of the
  // text, and 10 adds one byte behind it.
  ASSERT_TRUE(brotli_decompress(std::string("\x0b\x02\x80hello\x03", 9)));  // a tiny valid stream
  EXPECT_EQ(*brotli_decompress(std::string("\x0b\x02\x80hello\x03", 9)), "hello");
  EXPECT_FALSE(brotli_decompress(std::string("\x0b\x02\x80hel", 6))) << "truncated";
  EXPECT_FALSE(brotli_decompress(std::string("\x0b\x02\x80hello\x03!", 10))) << "bytes after the end";
  EXPECT_FALSE(brotli_decompress("not brotli at all, not at all"));
}

TEST(Context, CredentialsStayOutOfTheAssetScope) {
  // An exact comparison: a second withheld entry fails as much as a missing one.
  EXPECT_EQ(build_framework_context().asset_scope_withheld, std::vector<std::string>{"auth"});
}

}  // namespace
