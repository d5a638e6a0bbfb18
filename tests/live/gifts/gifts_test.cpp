// The gift catalogue against a loopback stand-in of the live site and its webcast API, with real files in
// a data folder of the test's own.
#include "vortiq/live/gifts/gifts.hpp"

#include "platform/http/test_server.hpp"
#include "rt/test_support.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/rt/runtime.hpp"
#include "vortiq/vortiqconfig/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace fake = vortiq::platform::framework::fake;
namespace gifts = vortiq::live::gifts;
namespace ht = vortiq::platform::http::testing;
namespace rtt = vortiq::rt::testing;
using Route = ht::TestServer::Handler;

// Creates the parent folders first, since opening a file stream does not. The temporary stream is
// closed at the end of the statement, so the text is on disk before the next step reads it or sets
// its time.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one gift in the shape of the webcast answer. The fields are json values rather than typed
// ones so that tests can pass a wrong type, such as a text id or a fractional one.
json gift_element(json id, json name, json diamonds, json urls) {
  return {{"id", std::move(id)},
          {"name", std::move(name)},
          {"diamond_count", std::move(diamonds)},
          {"icon", {{"url_list", std::move(urls)}}}};
}

// Captures the status and body by copy, because the handler runs long after this function has
// returned.
Route answer(unsigned status, std::string body) {
  return [status, body](ht::tcp::socket& s, const ht::ServerRequest& r) {
    return ht::TestServer::reply(s, r, status, body);
  };
}

// One app, one window and one configuration serve the whole suite, so state carries over between
// tests. Each test therefore uses its own data folder under root, and a test that depends on the
// unique id sets it itself.
class Gifts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs that overlap in time out of each other's folders.
    root = fs::temp_directory_path() / ("vortiq-gifts-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write(root / "start" / "cache" / "tiktok" / "gifts.json", "[]");  // the start-up load asks nobody
    setenv("VORTIQ_DATA_DIR", (root / "start").c_str(), 1);
    platform = new fake::FakePlatform;
    app = new vortiq::platform::framework::App(fake::test_context(), *platform, {});
    main = platform->open_window("main");
    vortiq::app::attach_handles(*app);
    vortiq::misc::debouncer::debouncer_create();
    vortiq::vortiqconfig::config_init();
    // The page has to listen before the gift service starts, or the first list could be sent with
    // nobody to receive it.
    for (auto name : {"tiktok::available-gifts", "tiktok::download-icon", "tiktok::user-id"})
      main->page().listen(name).get();
    gifts::tiktok_gifts_listen();
    // Taking this event here leaves the next published() to the test's own load. It checks only
    // that an event came, since an optional holding an empty list is still true.
    EXPECT_TRUE(published());  // the start-up load's empty list
  }
  static void TearDownTestSuite() { fs::remove_all(root); }

  static void configure_unique_id(json value) {
    rtt::run_task(vortiq::rt::io(), vortiq::vortiqconfig::config_set("user_uniqueid", std::move(value)));
  }

  // Waits for the next published list and gives nullopt after 30 seconds without one. Publishing
  // comes after the icon downloads, so this also serves as the signal that a load is done.
  static std::optional<json> published() {
    auto event = main->page().next_event_named("tiktok::available-gifts", std::chrono::seconds(30));
    if (!event) return std::nullopt;
    return event->payload;
  }

  // Does not wait and clears nothing: it looks through whatever the shared window holds at this
  // moment, so call it after published().
  static std::vector<json> received(std::string_view name) {
    std::vector<json> payloads;
    for (const auto& event : main->page().received()) {
      if (event.event == name) payloads.push_back(event.payload);
    }
    return payloads;
  }

  static std::vector<std::string> targets(const ht::TestServer& server) {
    std::vector<std::string> seen;
    for (const auto& request : server.received()) seen.emplace_back(request.target());
    return seen;
  }

  // The live site and the webcast API share one server here; the request path tells them apart.
  static gifts::Endpoints endpoints(const ht::TestServer& server) { return {server.url(""), server.url("")}; }

  // Only starts the load and returns. The server must stay alive until the load has ended, which
  // tests ensure by waiting for published().
  static void load(const fs::path& data, const ht::TestServer& server) {
    vortiq::rt::spawn(gifts::fetch_gift_catalogue(data, endpoints(server)));
  }

  static inline fs::path root;
  static inline fake::FakePlatform* platform;
  static inline vortiq::platform::framework::App* app;
  static inline std::shared_ptr<fake::FakeWindow> main;
};

TEST_F(Gifts, AFetchKeepsValidGiftsCachesThemAndDownloadsIconsWithoutHoldingTheList) {
  // The space shows that the id is encoded for the query: it arrives as stream+er.
  configure_unique_id("stream er");
  std::atomic<bool> lion_asked{false};
  std::promise<void> release_lion;
  auto lion_released = release_lion.get_future().share();
  // The icon addresses need the server's own URL, but the routes are handed over while it is being
  // built. The handlers therefore refer to self and list, which are filled in below, before load()
  // causes the first request.
  ht::TestServer* self = nullptr;
  const auto icon = [&](std::string name) { return self->url("/icons/" + name); };
  json list;
  ht::TestServer server({
      {"/api-live/user/room", answer(200, R"({"data":{"user":{"roomId":"777"}}})")},
      {"/webcast/gift/list",
       [&](ht::tcp::socket& s, const ht::ServerRequest& r) {
         return ht::TestServer::reply(s, r, 200, list.dump());
       }},
      {"/icons/rose.png", answer(200, "ROSE")},
      {"/icons/missing.png", answer(404, "gone")},
      {"/icons/lion.png",
       [&](ht::tcp::socket& s, const ht::ServerRequest& r) {
         lion_asked = true;
         lion_released.wait();  // a slow answer
         return ht::TestServer::reply(s, r, 200, "LION");
       }},
  });
  self = &server;
  // Of the eight gifts in the outer list only Rose is valid; the others fail on the id, the price
  // or the icon address. The pages add four valid gifts, one of them with id 1 again, so 1 + 4 - 1
  // leaves four.
  list = {{"data",
           {{"gifts", json::array({gift_element(1, "Rose", 1, {icon("rose.png")}),
                                   gift_element(-1, "negative", 1, {icon("x.png")}),
                                   gift_element(1.5, "fraction", 1, {icon("x.png")}),
                                   gift_element("9", "text id", 1, {icon("x.png")}),
                                   gift_element(10, "text price", "5", {icon("x.png")}),
                                   gift_element(11, "no icons", 5, json::array()),
                                   gift_element(12, "icon not text", 5, {5}),
                                   gift_element(13, "relative icon", 5, {"icons/x.png"})})},
            {"pages",
             json::array({{{"gifts", json::array({gift_element(1, "Rose again", 1, {icon("rose.png")}),
                                                  gift_element(2, "Lion", 29999, {icon("lion.png?size=big")}),
                                                  gift_element(3, "Gone", 5, {icon("missing.png")}),
                                                  gift_element(4, "Folder", 5, {icon("")})})}},
                          {{"name", "a page without gifts"}}})}}}};

  const fs::path data = root / "fetch";
  load(data, server);
  // Once the lion icon is asked for, its handler holds the answer back, so the checks up to the
  // release see the state in the middle of the downloads.
  rtt::wait_until([&] { return lion_asked.load(); }, "the slow icon request");
  // The list is there and readable while an icon download is under way.
  const auto lion = gifts::gift_by_id("2");
  ASSERT_TRUE(lion);
  EXPECT_EQ(lion->name, "Lion");
  EXPECT_FALSE(lion->icon_path);
  EXPECT_FALSE(gifts::gift_by_id("9"));
  const fs::path cache = data / "cache" / "tiktok" / "gifts.json";
  const json cached = json::parse(read(cache));
  // The cache is written before the icons are fetched, so it already has all four gifts, with null
  // paths.
  ASSERT_EQ(cached.size(), 4u);
  for (const auto& gift : cached) EXPECT_TRUE(gift["icon_path"].is_null());
  EXPECT_NE(read(cache).find("\n  {\n    \"name\": "), std::string::npos);  // pretty, two-space indent
  // Must come before published(), because the list is not sent until this download has ended.
  release_lion.set_value();

  const auto sent = published();
  ASSERT_TRUE(sent);
  // Looks gifts up by id so that the checks do not depend on the order of the list.
  std::map<std::string, json> by_id;
  for (const auto& gift : *sent) by_id[gift["id"].get<std::string>()] = gift;
  ASSERT_EQ(by_id.size(), 4u);
  const fs::path icons = data / "cache" / "tiktok" / "gifts";
  // For a repeated id the later entry wins.
  EXPECT_EQ(by_id["1"]["name"], "Rose again");
  EXPECT_EQ(by_id["1"]["icon_path"], (icons / "rose.png").string());
  // The query ?size=big is not part of the file name.
  EXPECT_EQ(by_id["2"]["icon_path"], (icons / "lion.png").string());
  EXPECT_EQ(by_id["2"]["diamonds"], 29999);
  // A failed download (3) or an address without a file name (4) costs a gift its icon path, not
  // its place in the list.
  EXPECT_TRUE(by_id["3"]["icon_path"].is_null());
  EXPECT_TRUE(by_id["4"]["icon_path"].is_null());
  EXPECT_EQ(read(icons / "rose.png"), "ROSE");
  EXPECT_EQ(read(icons / "lion.png"), "LION");
  EXPECT_EQ(std::distance(fs::directory_iterator(icons), fs::directory_iterator()),
            2);  // no leftovers, no 404 file
  // Each payload is a pair of file name and true. The icon answered with 404 is not announced.
  EXPECT_EQ(received("tiktok::download-icon"), (std::vector<json>{{"rose.png", true}, {"lion.png", true}}));
  const auto asked = targets(server);
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0], "/api-live/user/room?aid=1988&sourceType=54&uniqueId=stream+er");
  // The room id 777 comes from the first answer, so the two requests have to run in this order.
  EXPECT_EQ(asked[1], "/webcast/gift/list?aid=1988&webcast_language=pt-BR&room_id=777");
  EXPECT_TRUE(received("tiktok::user-id").empty());

  // Requests from now on get the list held.
  EXPECT_EQ(gifts::gift_by_id("2")->icon_path, icons / "lion.png");
  ASSERT_TRUE(main->page().emit("tiktok::available-gifts::req", "").get().ok);
  EXPECT_EQ(published(), sent);
}

TEST_F(Gifts, AFreshCacheAsksOnlyForMissingIcons) {
  ht::TestServer server({{"/icons/b.png", answer(200, "B")}});
  const fs::path data = root / "fresh";
  const fs::path icons = data / "cache" / "tiktok" / "gifts";
  // The cached entry says null for this icon, yet the file is there. The load must find it by the
  // name taken from the URL and leave its content alone.
  write(icons / "a.png", "kept");
  const json cache = json::array({
      {{"name", "A"},
       {"id", "1"},
       {"icon_url", server.url("/icons/a.png")},
       {"diamonds", 1},
       {"icon_path", nullptr}},
      {{"name", "B"},
       {"id", "2"},
       {"icon_url", server.url("/icons/b.png")},
       {"diamonds", 2},
       {"icon_path", nullptr}},
  });
  write(data / "cache" / "tiktok" / "gifts.json", cache.dump(2));
  load(data, server);
  const auto sent = published();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 2u);
  EXPECT_EQ((*sent)[0]["icon_path"], (icons / "a.png").string());
  EXPECT_EQ((*sent)[1]["icon_path"], (icons / "b.png").string());
  // An exact match: no room or gift list request, because the cache was just written, and none for
  // a.png.
  EXPECT_EQ(targets(server), std::vector<std::string>{"/icons/b.png"});
  EXPECT_EQ(read(icons / "a.png"), "kept");
}

TEST_F(Gifts, AStaleCacheAndAFailedFetchGiveAnEmptyListAndKeepTheFile) {
  configure_unique_id("streamer");
  ht::TestServer server({
      {"/api-live/user/room", answer(500, "<html>")},
      {"/webcast/gift/list",
       [](ht::tcp::socket&, const ht::ServerRequest&) -> boost::asio::awaitable<bool> {
         co_return false;  // the connection closes without an answer
       }},
  });
  const fs::path data = root / "stale";
  const fs::path cache = data / "cache" / "tiktok" / "gifts.json";
  const std::string old_text =
      R"([{"name":"Old","id":"5","icon_url":"http://127.0.0.1:9/old.png","diamonds":1,"icon_path":null}])";
  write(cache, old_text);
  // Two hours is past the 3600 seconds for which a cache counts as fresh.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(cache, old_time);
  load(data, server);
  // A failed fetch gives an empty list, not the old gifts. The file keeps its text and its time,
  // so it stays stale and does not pass for a fresh cache.
  EXPECT_EQ(published(), json::array());
  EXPECT_EQ(read(cache), old_text);
  EXPECT_EQ(fs::last_write_time(cache), old_time);
  // The failed room request does not stop the gift list request.
  EXPECT_EQ(targets(server).size(), 2u);
}

// 1 GB announced, a few bytes sent, then silence: only the answer's bound ends the wait before its time-out.
boost::asio::awaitable<bool> announces_a_gigabyte(ht::tcp::socket& s, const ht::ServerRequest&) {
  co_await ht::TestServer::write_raw(s, "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n{\"data\":");
  // Keeps the connection open. Closing it would end the client's read early, and the test would no
  // longer show that the size alone causes the refusal.
  co_await ht::TestServer::wait_forever(s);
  co_return false;
}

// The room and the gift list each announcing a gigabyte are refused at once, as failed requests are: the
// list is empty and published without waiting for the requests' time limits.
TEST_F(Gifts, AnswersBeyondTheirBoundAreRefusedAtOnce) {
  configure_unique_id("streamer");
  ht::TestServer server(
      {{"/api-live/user/room", announces_a_gigabyte}, {"/webcast/gift/list", announces_a_gigabyte}});
  const fs::path data = root / "huge";
  load(data, server);
  // The requests run one after the other, so two full time limits would take 40 s. That is more
  // than the 30 s published() waits, and the comparison would then fail on nullopt.
  EXPECT_EQ(published(), json::array());  // well within the 20 s that each request may take
  EXPECT_EQ(targets(server).size(), 2u);
  EXPECT_FALSE(fs::exists(data / "cache" / "tiktok" / "gifts.json"));
}

// Unlike a failed fetch, a missing id still publishes the old gifts, and a null tiktok::user-id
// event tells the page about it. The entry has no icon_path, which is allowed, and its address
// ends in a slash, so there is no icon to download either.
TEST_F(Gifts, WithoutAUniqueIdAStaleCacheIsKeptAndNothingIsAsked) {
  configure_unique_id(42);  // not a text: counts as none
  ht::TestServer server({});
  const fs::path data = root / "nobody";
  const fs::path cache = data / "cache" / "tiktok" / "gifts.json";
  write(cache, R"([{"name":"Old","id":"5","icon_url":"http://127.0.0.1:9/","diamonds":1}])");
  fs::last_write_time(cache, fs::file_time_type::clock::now() - std::chrono::hours(2));
  load(data, server);
  const auto sent = published();
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ((*sent)[0]["name"], "Old");
  EXPECT_EQ(received("tiktok::user-id"), std::vector<json>{nullptr});
  EXPECT_TRUE(targets(server).empty());
}

TEST_F(Gifts, CacheFreshnessAndValidity) {
  const fs::path file = root / "read" / "gifts.json";
  write(file, R"([{"name":"A","id":"1","icon_url":"https://cdn.example/a.png","diamonds":1}])");
  const auto modified = fs::last_write_time(file);
  struct Case {
    std::chrono::seconds age;
    bool fetch;
  };
  // The limit is inclusive: 3600 seconds is still fresh and 3601 is not. A stale cache still
  // returns its gifts, because the caller may need them when it cannot ask.
  for (const auto& [age, fetch] :
       {Case{std::chrono::seconds(0), false}, Case{std::chrono::seconds(3600), false},
        Case{std::chrono::seconds(3601), true}}) {
    const auto read = gifts::gift_cache_read_blocking(file, modified + age);
    ASSERT_TRUE(read.gifts) << age.count();
    EXPECT_EQ(read.gifts->size(), 1u);
    EXPECT_EQ(read.fetch_needed, fetch) << age.count();
  }
  // A file dated one second after the given time is not used at all, unlike one that is merely
  // old.
  const auto ahead = gifts::gift_cache_read_blocking(file, modified - std::chrono::seconds(1));
  EXPECT_FALSE(ahead.gifts);
  EXPECT_TRUE(ahead.fetch_needed);
  // The price is missing, which makes the cache invalid; its text must then turn up in the .bak
  // file.
  const std::string broken = R"([{"name":"A","id":"1","icon_url":"https://cdn.example/a.png"}])";
  write(file, broken);
  EXPECT_FALSE(gifts::gift_cache_read_blocking(file).gifts);
  EXPECT_EQ(read(root / "read" / "gifts.json.bak"), broken);  // kept aside, not lost to the next fetch
  EXPECT_TRUE(gifts::gift_cache_read_blocking(root / "read" / "none.json").fetch_needed);
}

// The name is the last part of the URL path, without query or fragment, and becomes a file in the
// icon folder. Names that could lead elsewhere, such as .. or one with a colon, give nullopt.
// Percent escapes stay as written, so %5C does not turn into a backslash.
TEST_F(Gifts, IconFileNames) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://cdn.example/a/b/rose.png?x=1#f", "rose.png"},
      {"https://cdn.example/a/r%20o.png", "r%20o.png"},
      {"https://cdn.example/a/", std::nullopt},
      {"https://cdn.example/a/..", std::nullopt},
      {"https://cdn.example/a/c:d.png", std::nullopt},
      {"https://cdn.example/a/c%5Cd.png", "c%5Cd.png"},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(gifts::icon_file_name(url), name) << url;
}

}  // namespace
