// download against a loopback server, extractzip with hostile entries, msg.
#include "../../platform/http/test_server.hpp"
#include "host_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace vortiq::integration::luascript::testing {
namespace {

using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;
namespace asio = boost::asio;

using TransferTest = HostTest;
using Progress = std::vector<std::optional<std::int64_t>>;

// A file that can't be opened also gives an empty string, so comparing the result with "" doesn't
// tell an empty file from a missing one.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// A gate the server waits at until the script has reported a given progress value.
class ProgressGate {
 public:
  // Values are kept as a history instead of just the latest, so a wait for 30 still succeeds when
  // the script has already moved past it.
  void reached(std::optional<std::int64_t> value) {
    std::lock_guard lock(mutex_);
    seen_.push_back(value);
    changed_.notify_all();
  }
  // Blocks the calling thread, with no timeout, until exactly this value has been reported; 31
  // would not release a wait for 30. The progress callback must therefore run on a different
  // thread from the server handler that waits here. An empty optional never equals a number, so
  // the end marker releases nothing.
  void wait_for(std::int64_t value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      for (const auto& v : seen_) {
        if (v == value) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Progress seen_;
};

TEST_F(TransferTest, DownloadReportsProgressPerGrownPercentage) {
  ProgressGate gate;
  recorded.on_progress = [&](std::optional<std::int64_t> v) { gate.reached(v); };
  std::map<std::string, TestServer::Handler> routes;
  // The body goes out as 300 + 300 + 400 of the announced 1000 bytes. Each wait holds back the
  // next piece until the script has reported the current percentage (300 of 1000 is 30). Without
  // the waits, the pieces could arrive together and 30 or 60 might never be reported.
  routes["/files/chunked.bin"] = [&](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
    co_await TestServer::write_raw(s,
                                   "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(300, 'a'));
    gate.wait_for(30);
    co_await TestServer::write_raw(s, std::string(300, 'b'));
    gate.wait_for(60);
    co_await TestServer::write_raw(s, std::string(400, 'c'));
    co_return false;
  };
  routes["/files/unsized"] = [](tcp::socket& s, const ServerRequest&) -> asio::awaitable<bool> {
    // With no Content-Length there is no total to take a percentage of. The client reports -1
    // instead, and the body ends where the connection does.
    co_await TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nno length here");
    co_return false;
  };
  routes["/files/empty"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 200, "");
  };
  routes["/files/a%20b.txt"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 200, "spaced");
  };
  routes["/files/redirect"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    std::map<std::string, std::string> headers;
    // The target is relative, so the client has to resolve it against the server's own address
    // before following it.
    headers["Location"] = "/files/empty";
    co_return co_await TestServer::reply(s, r, 302, "", std::move(headers));
  };
  TestServer server(std::move(routes));

  EXPECT_EQ(run("out = download(dir, '" + server.url("/files/chunked.bin") + "')"), path("chunked.bin"));
  // The sequence opens with 0, then has one value for each piece that raised the percentage, and
  // closes with an empty optional as the end marker.
  EXPECT_EQ(recorded.progress, (Progress{0, 30, 60, 100, std::nullopt}));
  EXPECT_EQ(slurp(dir / "chunked.bin"),
            std::string(300, 'a') + std::string(300, 'b') + std::string(400, 'c'));
  // Read before the table below runs, because those downloads use the same server and would add to
  // the count.
  const auto requests = server.received();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(
      requests[0][boost::beast::http::field::user_agent],
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/129.0.0.0 "
      "Safari/537.36");

  struct Case {
    std::string target;
    std::string file;
    std::string content;
    Progress progress;
  };
  // The file name is the last path segment as written: the query and fragment are dropped, but %20
  // stays undecoded. An empty body has nothing to grow by, so its progress goes from 0 straight to
  // the end marker, while the six bytes of "spaced" go from 0 to 100.
  const Case cases[] = {
      {"/files/unsized", "unsized", "no length here", {-1, std::nullopt}},
      {"/files/empty?x=1#frag", "empty", "", {0, std::nullopt}},
      {"/files/a%20b.txt", "a%20b.txt", "spaced", {0, 100, std::nullopt}},
      {"/files/redirect", "redirect", "", {0, std::nullopt}},  // named after the address given
  };
  for (const auto& c : cases) {
    // The recorder keeps adding to the same list, so each case has to start from an empty one.
    recorded.progress.clear();
    EXPECT_EQ(run("out = download(dir, '" + server.url(c.target) + "')"), path(c.file)) << c.target;
    EXPECT_EQ(slurp(dir / c.file), c.content) << c.target;
    EXPECT_EQ(recorded.progress, c.progress) << c.target;
  }
  // Over an existing file: replaced.
  std::ofstream(dir / "empty") << "old content";
  // The temporary stream above is closed at the end of its statement, so the old content is on
  // disk before the download opens the file.
  EXPECT_EQ(run("out = download(dir, '" + server.url("/files/empty") + "')"), path("empty"));
  EXPECT_EQ(slurp(dir / "empty"), "");
}

TEST_F(TransferTest, DownloadFailures) {
  std::map<std::string, TestServer::Handler> routes;
  routes["/missing"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 404, "not here");
  };
  // This route and the next answer 200, so the failure has to come from the local side. An address
  // ending in a slash has an empty last segment, which leaves the folder itself as the file to
  // write; the other case names a folder that doesn't exist.
  routes["/ok/"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 200, "folder");
  };
  routes["/ok/file"] = [](tcp::socket& s, const ServerRequest& r) -> asio::awaitable<bool> {
    co_return co_await TestServer::reply(s, r, 200, "x");
  };
  TestServer server(std::move(routes));
  // The folder and url fields are pieces of Lua source pasted into the script, which is why the
  // addresses carry their own quotes and a folder can be a join call.
  struct Case {
    std::string folder;
    std::string url;
    std::string expected;
  };
  const std::string missing = server.url("/missing");
  // The five addresses after the first are rejected before any request is sent. Port 99999 is
  // above the limit of 65535, and the file address parses but has a scheme the HTTP client doesn't
  // take.
  const Case cases[] = {
      {"dir", "'" + missing + "'",
       "deserialize error: HTTP status client error (404 Not Found) for url (" + missing + ")"},
      {"dir", "'/relative/file'", "deserialize error: relative URL without a base"},
      {"dir", "'http://:80/nohost'", "deserialize error: empty host"},
      {"dir", "'http://127.0.0.1:99999/x'", "deserialize error: invalid port number"},
      {"dir", "'http://bad host/x'", "deserialize error: invalid domain character"},
      {"dir", "'file:///etc/passwd'", "deserialize error: builder error for url (file:///etc/passwd)"},
      {"dir", "'" + server.url("/ok/") + "'", "Is a directory"},
      {"join(dir, 'none')", "'" + server.url("/ok/file") + "'", "No such file or directory"},
  };
  for (const auto& c : cases) {
    recorded.progress.clear();
    const auto text = run("local ok, e = pcall(download, " + c.folder + ", " + c.url + ") out = tostring(e)");
    // Searching backwards from position 0 is a prefix test, so system errors may carry a suffix
    // after the expected text. The pcall flag needs no check of its own: a download that succeeded
    // would put a path in the output, which matches none of the prefixes.
    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.url << " gave " << text;
    // The errors arise before the initial 0 is reported, so a script sees no progress for a
    // download that never began.
    EXPECT_TRUE(recorded.progress.empty()) << c.url;
  }
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A zip written with libarchive; names as given, "->" marks a symbolic link. Files are 0644 unless
// `modes` names them.
void write_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries,
               const std::map<std::string, int>& modes = {}) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // A failed ASSERT_EQ returns from the function it stands in, so this helper has to return void,
  // and the calling test carries on after such a failure.
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    // The content is looked at before the name, so a regular file written through this helper
    // can't have content that begins with "->".
    if (content.starts_with("->")) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, content.substr(2).c_str());
      archive_entry_set_perm(e, 0777);
    } else if (name.ends_with('/')) {
      archive_entry_set_filetype(e, AE_IFDIR);
      archive_entry_set_perm(e, 0755);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      const auto mode = modes.find(name);
      archive_entry_set_perm(e, mode != modes.end() ? mode->second : 0644);
      // The size has to be known before the header is written, since libarchive accepts no more
      // data for the entry than was declared.
      archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    }
    archive_write_header(a, e);
    if (!content.empty() && !content.starts_with("->")) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing writes the central directory at the end of the zip, so it has to happen before a
  // script opens the archive.
  archive_write_close(a);
  archive_write_free(a);
}

TEST_F(TransferTest, ExtractZipKeepsEverythingInsideTheFolder) {
  // Of these ten entries, four may be written. Extraction goes to dir/out, so "../escaped.txt"
  // would land in dir, and "a/../../up.txt" goes down one level and up two to reach the same
  // place. The drive name is refused even though it would be an ordinary relative path on Linux.
  write_zip(dir / "hostile.zip", {{"top.txt", "top"},
                                  {"sub/inner.txt", "inner"},
                                  {"folder/", ""},
                                  {"../escaped.txt", "evil"},
                                  {"/absolute.txt", "evil"},
                                  {"C:/drive.txt", "evil"},
                                  {"back\\slash.txt", "inside"},
                                  {"..\\escaped2.txt", "evil"},
                                  {"a/../../up.txt", "evil"},
                                  {"link", "->/etc"}});
  // It returns the names it left out, as stored, in archive order (as a list, like readdir's).
  EXPECT_EQ(run("local skipped = extractzip(join(dir, 'hostile.zip'), join(dir, 'out')) "
                "out = #skipped .. ': ' .. table.concat(skipped, ' | ')"),
            "6: ../escaped.txt | /absolute.txt | C:/drive.txt | ../escaped2.txt | a/../../up.txt | link");
  EXPECT_EQ(slurp(dir / "out" / "top.txt"), "top");
  EXPECT_EQ(slurp(dir / "out" / "sub" / "inner.txt"), "inner");
  EXPECT_TRUE(fs::is_directory(dir / "out" / "folder"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_FALSE(fs::exists(dir / "up.txt"));
  // Asking for the link's own status avoids following it; a plain exists call would look at the
  // target and miss a dangling link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "out" / "link")));
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
    written.push_back(e.path().lexically_relative(dir / "out").string());
  }
  // Directory iteration has no defined order. Comparing the whole sorted list also catches stray
  // files that have no check of their own.
  std::sort(written.begin(), written.end());
  // The reader takes a backslash for a separator, as zip tools on Windows write them.
  EXPECT_EQ(written, (std::vector<std::string>{"back", "back/slash.txt", "folder", "sub", "sub/inner.txt",
                                               "top.txt"}));
  EXPECT_FALSE(fs::exists(dir / "escaped2.txt"));
  // Ten entries give steps of ten, which shows that the six skipped ones count towards progress as
  // well.
  EXPECT_EQ(recorded.progress, (Progress{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, std::nullopt}));

  write_zip(dir / "clean.zip", {{"a.txt", "a"}, {"b/", ""}});
  EXPECT_EQ(run("local skipped = extractzip(join(dir, 'clean.zip'), join(dir, 'clean')) out = type(skipped) "
                ".. ' ' .. #skipped"),
            "table 0");

  // A link already in the destination is not followed.
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "out" / "planted");
  // The entry's name is harmless in itself; what would lead outside is the link already on disk.
  // This case therefore raises an error and isn't added to the list of skipped names.
  write_zip(dir / "through.zip", {{"planted/x.txt", "evil"}});
  EXPECT_EQ(
      run("local ok, e = pcall(extractzip, join(dir, 'through.zip'), join(dir, 'out')) out = tostring(e)"),
      "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(dir / "outside" / "x.txt"));
}

// A tool unpacked from an archive keeps its permission bits (never setuid, setgid or sticky, and always
// readable and writable by its owner), under the umask, so it can be run.
TEST_F(TransferTest, ExtractZipKeepsTheEntriesPermissionBits) {
  // The umask belongs to the whole process. It is fixed so that the expected modes don't depend on
  // the environment, and put back before the first check.
  const mode_t before = ::umask(022);
  write_zip(dir / "tool.zip",
            {{"bin/tool.sh", "#!/bin/sh\nprintf ran\n"},
             {"plain.txt", "p"},
             {"open.txt", "o"},
             {"private.txt", "s"},
             {"special.txt", "x"},
             {"none.txt", "n"}},
            {{"bin/tool.sh", 04755},
             {"open.txt", 0777},
             {"private.txt", 0600},
             {"special.txt", 07444},
             {"none.txt", 0}});
  const std::string result = run(
      "extractzip(join(dir, 'tool.zip'), join(dir, 'out')) "
      "local r = execute(join(dir, 'out', 'bin', 'tool.sh')) out = tostring(r.success) .. ' ' .. r.stdout");
  ::umask(before);
  EXPECT_EQ(result, "true ran");
  // With umask 022, 0777 becomes 0755. For 07444 the three special bits go, leaving 0444, and the
  // owner's read and write bits make it 0644. Mode 0 gains the same owner bits and ends as 0600.
  const std::pair<const char*, int> expected[] = {{"bin/tool.sh", 0755}, {"plain.txt", 0644},
                                                  {"open.txt", 0755},    {"private.txt", 0600},
                                                  {"special.txt", 0644}, {"none.txt", 0600}};
  for (const auto& [name, mode] : expected) {
    EXPECT_EQ(fs::status(dir / "out" / name).permissions(), static_cast<fs::perms>(mode)) << name;
  }
}

TEST_F(TransferTest, ExtractZipProgressAndFailures) {
  // The percentage is rounded down: one of three entries is 33 and two are 66.
  write_zip(dir / "three.zip", {{"1", "a"}, {"2", "b"}, {"3", "c"}});
  EXPECT_EQ(run("extractzip(join(dir, 'three.zip'), dir) out = 'ok'"), "ok");
  EXPECT_EQ(recorded.progress, (Progress{0, 33, 66, 100, std::nullopt}));

  recorded.progress.clear();
  // An archive without entries is valid and reports just the start and the end.
  write_zip(dir / "empty.zip", {});
  EXPECT_EQ(run("extractzip(join(dir, 'empty.zip'), dir) out = 'ok'"), "ok");
  EXPECT_EQ(recorded.progress, (Progress{0, std::nullopt}));

  recorded.progress.clear();
  // The text begins with the signature of a zip entry, so the failure comes from reading the
  // structure and not from an unknown first few bytes.
  std::ofstream(dir / "broken.zip") << "PK\x03\x04 this is not a zip archive at all";
  EXPECT_EQ(run("local ok, e = pcall(extractzip, join(dir, 'broken.zip'), dir) out = tostring(e)")
                .rfind("invalid Zip archive: ", 0),
            0u);
  EXPECT_EQ(run("local ok, e = pcall(extractzip, join(dir, 'none.zip'), dir) out = tostring(e)"),
            "No such file or directory (os error 2)");
  // One check covers both failures, since nothing was cleared between them: neither got as far as
  // reporting 0.
  EXPECT_TRUE(recorded.progress.empty());
}

TEST_F(TransferTest, MessagesGoToTheIntegration) {
  EXPECT_EQ(run("msg('Instalando o mod') msg(42) out = 'ok'"), "ok");
  EXPECT_EQ(recorded.messages, (std::vector<std::string>{"Instalando o mod", "42"}));
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
