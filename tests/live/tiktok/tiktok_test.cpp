// The live window through the in-process window layer: what a connect opens or navigates, the close and
// disconnect paths, and the state the live-site scripts report.
#include "vortiq/live/tiktok/tiktok.hpp"

#include "rt/test_support.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace fake = vortiq::platform::framework::fake;
namespace tk = vortiq::live::tiktok;
namespace rtt = vortiq::rt::testing;

// Creates missing folders and writes in binary mode, so the bytes on disk are exactly those given.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One program and one main page serve all the tests. A test has to close its live window and read
// every state it caused, or the next test starts with leftovers.
class Tiktok : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = fs::temp_directory_path() / ("vortiq-tiktok-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // Each script holds just its own name as a comment, which makes the order visible once they
    // are joined.
    for (auto name : tk::kScriptFiles) write(scripts() / name, "// " + std::string(name));
    // A fresh, empty gift cache: the catalogue asks nobody.
    write(root / "data" / "cache" / "tiktok" / "gifts.json", "[]");
    // The folders and addresses are set before the program and the live source start, so both see
    // them from the beginning.
    setenv("VORTIQ_DATA_DIR", (root / "data").c_str(), 1);
    setenv("VORTIQ_RESOURCE_DIR", (root / "resources").c_str(), 1);
    setenv("VORTIQ_LIVE_SITE_URL", "https://live.example", 1);
    setenv("VORTIQ_IDENTITY_URL", "http://127.0.0.1:9", 1);  // nobody is signed in anyway
    platform = new fake::FakePlatform;
    // Pages of the live site may only emit and listen to events, which is what their scripts need
    // to report a state.
    app = new vortiq::platform::framework::App(
        fake::test_context({"plugin:event|emit", "plugin:event|listen"}, "https://live.example/*"), *platform,
        {});
    main = platform->open_window("main");
    vortiq::app::attach_handles(*app);
    // Registered before tiktok_init starts the loading, so the catalogue's event can't slip by.
    main->page().listen("tiktok::available-gifts").get();
    tk::tiktok_init();
    main->page().listen("c::tiktok::connected::post").get();
    main->page().listen("notification::notify").get();
    // The gift catalogue loads in the background and makes its icon folder in the data folder: once its
    // list is out it writes nothing more, so the folder can be removed at the end.
    if (!main->page().next_event_named("tiktok::available-gifts"))
      ADD_FAILURE() << "the gift catalogue did not load";
  }

  static void TearDownTestSuite() { fs::remove_all(root); }

  static fs::path scripts() { return root / "resources" / "resources" / "providers" / "webview"; }

  // Takes the next unread state. After a timeout it returns an empty string, which equals no
  // state, so the caller's comparison fails too.
  static std::string next_state() {
    auto event = main->page().next_event_named("c::tiktok::connected::post");
    if (!event) {
      ADD_FAILURE() << "no state published";
      return {};
    }
    return event->payload.get<std::string>();
  }

  // Goes through the page's event, as the user's own connect does. Success means only that the
  // event was accepted; the outcome shows in the states that follow.
  static void connect(const std::string& typed) {
    ASSERT_TRUE(main->page().emit("tiktok::connect", json(typed).dump()).get().ok);
  }

  static std::shared_ptr<fake::FakeWindow> live_window() {
    // The state "Connecting" can be published before the window exists, so it has to be waited
    // for.
    rtt::wait_until([] { return platform->window(tk::kWindowLabel) != nullptr; }, "the live window");
    return platform->window(tk::kWindowLabel);
  }

  static std::size_t live_windows_made() {
    std::size_t made = 0;
    for (const auto& window : platform->all_windows()) made += window->label() == tk::kWindowLabel;
    return made;
  }

  static inline fs::path root;
  static inline fake::FakePlatform* platform;
  static inline vortiq::platform::framework::App* app;
  static inline std::shared_ptr<fake::FakeWindow> main;
};

TEST_F(Tiktok, TypedIdsOpenTheirLivePageInOneWindow) {
  // Surrounding white space is trimmed, the wide and the no-break space included, and "@" is
  // removed anywhere: "st@r" becomes "str". The rest is percent-encoded, so "/", "?" and "#"
  // become %2F, %3F and %23 and the typed text stays within one path segment. Empty input still
  // gives an address.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"@streamer", "https://live.example/@streamer/live"},
      {" @streamer \t", "https://live.example/@streamer/live"},
      {"\u3000streamer\u00a0", "https://live.example/@streamer/live"},
      {"st@r", "https://live.example/@str/live"},
      {"", "https://live.example/@/live"},
      {"a b/../c?x#y", "https://live.example/@a%20b%2F..%2Fc%3Fx%23y/live"},
  };
  connect("streamer");
  EXPECT_EQ(next_state(), "Connecting");
  auto window = live_window();
  const auto& options = window->options();
  EXPECT_EQ(options.entry.page, "https://live.example/@streamer/live");
  EXPECT_EQ(options.entry.title, tk::kWindowTitle);
  EXPECT_EQ(options.data_directory, root / "data" / "misc" / "service-browser");
  EXPECT_TRUE(fs::is_directory(root / "data" / "misc" / "service-browser"));
  // The scripts are joined by line breaks in the order of kScriptFiles.
  EXPECT_EQ(options.initialization_script,
            "// zlib_and_gzip.min.js\n// wsHook.js\n// compiledpb.js\n// webcastDataConverter.js\n"
            "// webcastProtobuf.js\n// eventproc.js");
  EXPECT_EQ(
      options.browser_arguments,
      (std::vector<std::string>{"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                "--disable-backgrounding-occluded-windows"}));

  // Later connects navigate the same window with load requests; no script is ever run in the page.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    connect(cases[i].first);
    EXPECT_EQ(next_state(), "Connecting");
    // The page the window opened with isn't counted as a navigation, so case i is number i + 1.
    rtt::wait_until([&] { return window->navigations().size() == i + 1; }, "a navigation");
    EXPECT_EQ(window->navigations().back(), cases[i].second) << "typed: " << cases[i].first;
  }
  EXPECT_TRUE(window->scripts().empty());
  EXPECT_EQ(live_windows_made(), 1u);

  // Closing it by hand: one "Disconnected", however many connects reused the window.
  ASSERT_TRUE(window->close());
  EXPECT_EQ(next_state(), "Disconnected");
  ASSERT_TRUE(main->page().emit("s::tiktok::connected::get", "null").get().ok);
  EXPECT_EQ(next_state(), "Disconnected");  // the get's answer, not a second close
}

TEST_F(Tiktok, DisconnectClosesTheWindowAndAReopenedWindowIsWatchedAgain) {
  connect("first");
  EXPECT_EQ(next_state(), "Connecting");
  auto first = live_window();
  ASSERT_TRUE(main->page().emit("tiktok::disconnect", "null").get().ok);
  EXPECT_EQ(next_state(), "Disconnected");
  // The state is published without waiting for the window to go, so its end is awaited separately.
  rtt::wait_until([&] { return first->destroyed(); }, "the window's end");

  connect("second");
  EXPECT_EQ(next_state(), "Connecting");
  // The label alone isn't enough: the lookup may still give the first window, which is already
  // destroyed.
  rtt::wait_until(
      [] {
        auto window = platform->window(tk::kWindowLabel);
        return window && !window->destroyed();
      },
      "a new live window");
  auto second = platform->window(tk::kWindowLabel);
  EXPECT_EQ(second->options().entry.page, "https://live.example/@second/live");
  ASSERT_TRUE(main->page().emit("tiktok::disconnect", "null").get().ok);
  // The second window's end is reported too, so watching didn't stop with the first one.
  EXPECT_EQ(next_state(), "Disconnected");
}

TEST_F(Tiktok, TheLiveSiteReportsItsState) {
  connect("someone");
  EXPECT_EQ(next_state(), "Connecting");
  auto window = live_window();
  // The page has to count as the live site for the permissions of that address to apply to its
  // events.
  window->page().set_origin({false, "https://live.example/@someone/live"});
  ASSERT_TRUE(window->page().emit("tiktok::internal::live-status", R"("Connected")").get().ok);
  EXPECT_EQ(next_state(), "Connected");
  // Nothing is read here. That "Online" was dropped shows in the next state being "Disconnected".
  ASSERT_TRUE(
      window->page().emit("tiktok::internal::live-status", R"("Online")").get().ok);  // not a state: dropped
  ASSERT_TRUE(window->page().emit("tiktok::internal::live-status", R"("Disconnected")").get().ok);
  EXPECT_EQ(next_state(), "Disconnected");
  // The live site has no say over the program's other events.
  ASSERT_TRUE(window->page().emit("tiktok::connect", R"("elsewhere")").get().ok);
  ASSERT_TRUE(window->close());
  EXPECT_EQ(next_state(), "Disconnected");
  EXPECT_TRUE(window->navigations().empty());
}

TEST_F(Tiktok, ScriptsAreReadWholeInOrderAndABrokenOneFailsTheRead) {
  const fs::path dir = root / "read";
  // The line break inside the file must survive, as the file is read whole.
  write(dir / "a.js", "first\nline");
  write(dir / "b.js", "é");
  // Neither byte can occur in UTF-8.
  write(dir / "bad.js", std::string("\xff\xfe", 2));
  // Asked for against the alphabet, to show that the result follows the list and not the folder.
  const auto read = tk::read_service_browser_scripts(dir, {"b.js", "a.js"});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<std::string>{"é", "first\nline"}));
  // One missing file fails the whole read although "a.js" is there, and the error names the file.
  const auto missing = tk::read_service_browser_scripts(dir, {"a.js", "gone.js"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("gone.js"), std::string::npos);
  const auto broken = tk::read_service_browser_scripts(dir, {"bad.js"});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("not UTF-8"), std::string::npos);
}

}  // namespace
