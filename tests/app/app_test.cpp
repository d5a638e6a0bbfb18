/*
 * Runs the whole program through app_main on a fake platform with a temporary data folder, and
 * checks its set-up order, windows, exits and files. AppRun::start launches the run on a second
 * thread and returns once the platform is ready; the tests then act as the page, listening for an
 * event before emitting the message that causes it. Saves are delayed, so most files are read
 * after request_exit and exit_code, when the pending ones have been written. The environment
 * variables that steer the run are set before it starts and removed after it has ended. The last
 * two tests call app_main directly with a context that throws.
 */
#include "vortiq/app/app.hpp"
#include "output_capture.hpp"

#include "vortiq/context/context.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/uuid.hpp"
#include "vortiq/misc/debouncer/debouncer.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace fw = vortiq::platform::framework;
namespace handles = vortiq::hub::handles;
using fw::fake::FakePlatform;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// One state of the program after a set-up step.
struct Step {
  std::string name;
  // True from the first step on, before there is a main window to ask for.
  bool app_handle = false;
  std::optional<std::string> title;
  // Empty while there is no socket server, then the number of permits of its start gate: 0 for
  // closed, 1 for open.
  std::optional<std::size_t> gate;
};

// app_main on the fake platform, on a thread of its own as its main thread.
constexpr const char* kRemoteAddresses[] = {"VORTIQ_LIVE_SITE_URL",    "VORTIQ_WEBCAST_API_URL",
                                            "VORTIQ_SERVICE_API_URL",  "VORTIQ_IDENTITY_URL",
                                            "VORTIQ_DONATION_API_URL", "VORTIQ_DONATION_SOCKET_URL"};

class AppRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("vortiq-app-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ::setenv("VORTIQ_DATA_DIR", dir_.c_str(), 1);
    // The run starts its remote clients (the gift catalogue first): they meet a closed loopback port, never
    // the network.
    for (const char* name : kRemoteAddresses) ::setenv(name, "http://127.0.0.1:9", 1);
  }
  void TearDown() override {
    // The future is valid only if the run was started and its exit code not yet collected, so this
    // ends runs that a test left going, also after a failed assertion.
    if (exit_.valid()) {
      if (platform_.running()) platform_.request_exit(0);
      exit_.wait_for(10s);
    }
    ::unsetenv("VORTIQ_DATA_DIR");
    // Done after the wait above, so a run that ends in time keeps these addresses until its last
    // step.
    for (const char* name : kRemoteAddresses) ::unsetenv(name);
    // A start-up fetch that outlived the run may still be writing its cache into the folder.
    std::error_code error;
    // The comma makes the error the loop's condition: a failed removal is tried again after 20 ms,
    // up to 50 times, about one second in all.
    for (int i = 0; i < 50 && (fs::remove_all(dir_, error), error); ++i) std::this_thread::sleep_for(20ms);
  }

  // Set-up is observed through the hook, which must be in the options before they are moved into
  // the thread. On return the platform is ready and main_ is the window the tests use as their
  // page.
  void start(vortiq::app::AppOptions options = {}) {
    // Any free ports: tests run side by side and beside a running program.
    options.socketio_port = 0;
    options.web_port = 0;
    options.on_setup_step = [this](std::string_view name) {
      Step step;
      step.name = std::string(name);
      // The first step comes before the main window exists, so its name alone counts as proof;
      // later steps are judged by the window being there.
      step.app_handle = handles::has_main_window() || name == "app_handle";
      if (handles::has_main_window()) step.title = handles::main_window()->title();
      step.gate = vortiq::app::socketio_start_gate_permits();
      // The hook runs on the program's thread while the test may call steps().
      std::lock_guard lock(mutex_);
      steps_.push_back(std::move(step));
    };
    // launch::async forces a thread of its own. A deferred call would not start until the future
    // is asked, and wait_ready would run out first.
    exit_ = std::async(std::launch::async, [this, options = std::move(options)]() mutable {
      return vortiq::app::app_main(platform_, std::move(options));
    });
    ASSERT_TRUE(platform_.wait_ready(10s)) << "the set-up did not finish";
    main_ = platform_.window("main");
    ASSERT_TRUE(main_);
  }
  // Gives nothing while the run is still going, and the future then stays usable. Once a code has
  // been returned the future is spent, so it must not be asked a second time.
  std::optional<int> exit_code(std::chrono::milliseconds wait = 10s) {
    if (exit_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return exit_.get();
  }
  std::vector<Step> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }

  fs::path dir_;
  FakePlatform platform_;
  // get() makes it invalid, which is how TearDown knows that the run has already been collected.
  std::future<int> exit_;
  std::shared_ptr<fw::fake::FakeWindow> main_;
  std::mutex mutex_;
  std::vector<Step> steps_;
};

TEST_F(AppRun, SetUpRunsInItsOrderAndOpensTheGateLast) {
  start();
  const std::vector<std::string> order = {"app_handle",
                                          "main_window",
                                          "watchdog",
                                          "title",
                                          "data_folder",
                                          "stale_temporary_files",
                                          "debouncer",
                                          "config",
                                          "service_api_client",
                                          "auth",
                                          "webserver",
                                          "socketio_server",
                                          "assets",
                                          "profiles",
                                          "tiktok",
                                          "livepix_connection",
                                          "livepix_connect_listener",
                                          "livepix_disconnect_listener",
                                          "asset_garbage_collection",
                                          "executor",
                                          "input_hook",
                                          "integrations",
                                          "settings",
                                          "socketio_start_gate"};
  const auto seen = steps();
  ASSERT_EQ(seen.size(), order.size());
  bool server_started = false;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, order[i]);
    EXPECT_TRUE(seen[i].app_handle) << seen[i].name;
    // The title is set by the fourth step, index 3, and has to stay from there on.
    if (i >= 3) {
      EXPECT_EQ(seen[i].title, "Vortiq v1.1.8") << seen[i].name;
    }
    server_started = server_started || seen[i].name == "socketio_server";
    // The expected gate has three phases: none before socketio_server (index 11), 0 from there
    // through settings, and 1 at the last step. No overlay is let in before the set-up is
    // complete.
    const std::optional<std::size_t> gate =
        !server_started ? std::nullopt
                        : std::optional<std::size_t>(seen[i].name == "socketio_start_gate" ? 1 : 0);
    EXPECT_EQ(seen[i].gate, gate) << seen[i].name;
  }
  EXPECT_EQ(main_->title(), "Vortiq v1.1.8");
  EXPECT_TRUE(platform_.run_events().empty()) << "the set-up emitted or exited";
  platform_.request_exit(0);
  EXPECT_EQ(exit_code(), 0);
  EXPECT_FALSE(handles::has_main_window()) << "handles outlived their application";
}

TEST_F(AppRun, TitleFollowsTheContextsVersion) {
  vortiq::app::AppOptions options;
  options.build_context = [] {
    auto context = vortiq::context::build_framework_context();
    // Only the version differs from the real context, so the title can have got 2.0.0 from nowhere
    // else.
    context.version = "2.0.0";
    return context;
  };
  start(std::move(options));
  EXPECT_EQ(main_->title(), "Vortiq v2.0.0");
}

TEST_F(AppRun, ClosingMainEndsTheRunClosingOthersDoesNot) {
  start();
  auto secondary = platform_.open_window("secondary");
  auto live = platform_.open_window("service-browser");
  ASSERT_TRUE(secondary && live);
  ASSERT_TRUE(secondary->close());
  ASSERT_TRUE(live->close());
  EXPECT_FALSE(exit_code(200ms)) << "closing another window ended the run";
  // Left open on purpose: closing main ends the run even though another window remains.
  auto other = platform_.open_window("secondary");
  ASSERT_TRUE(main_->close());
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(AppRun, WatchdogEndsTheRunWhenMainHoldsNoWebView) {
  vortiq::app::AppOptions options;
  // At 20 ms, about ten checks fit into the 200 ms below, so a watchdog that fired with the web
  // view still present would show.
  options.watchdog_interval = 20ms;
  start(std::move(options));
  EXPECT_FALSE(exit_code(200ms)) << "ended while main still had its web view";
  // The window itself stays; it just holds no web view any more.
  main_->set_webviews({});
  EXPECT_EQ(exit_code(), 0);
}

TEST_F(AppRun, SecondStartBringsMainForwardAndIgnoresItsArguments) {
  start();
  ASSERT_TRUE(platform_.simulate_second_instance({"vortiq", "--profile", "x"}, "/somewhere"));
  // The focus may be set from another thread, so it is polled for up to 5 s.
  for (int i = 0; i < 500 && main_->focus_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(main_->attention_requests(), std::vector<fw::UserAttention>{fw::UserAttention::Critical});
  EXPECT_EQ(main_->focus_count(), 1);
  EXPECT_FALSE(exit_code(0ms));
}

TEST_F(AppRun, ExitWaitsUntilPendingSavesAreWritten) {
  start();
  auto& page = main_->page();
  ASSERT_TRUE(page.listen("c::config::value::k::post").get().ok);
  ASSERT_TRUE(page.emit("config::value::post", R"(["k", "saved at exit"])").get().ok);
  // The answer shows that the value has reached the store, so the missing file below means a
  // delayed save and not an unhandled message.
  ASSERT_TRUE(page.next_event_named("c::config::value::k::post"));
  const auto file = dir_ / "vortiq-config.json";
  EXPECT_FALSE(fs::exists(file)) << "saved before its delay";
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The file is JSON indented by two blanks, without a newline at its end.
  EXPECT_EQ(text.str(), "{\n  \"k\": \"saved at exit\"\n}");
}

// A setting changed while its file cannot be written is told to the user once, stays pending, and is in the
// file after the exit once writing works again; the old file is never replaced by a part of the new one.
TEST_F(AppRun, ASettingThatCouldNotBeSavedIsToldAndWrittenLater) {
  start();
  auto& page = main_->page();
  const auto file = dir_ / "vortiq-config.json";
  fs::create_directories(file / "x");  // no file can be renamed over it, not even by root
  ASSERT_TRUE(page.listen("notification::notify").get().ok);
  ASSERT_TRUE(page.listen("c::config::value::k::post").get().ok);
  ASSERT_TRUE(page.emit("config::value::post", R"(["k", "kept"])").get().ok);
  ASSERT_TRUE(page.next_event_named("c::config::value::k::post"));
  // The long wait covers the save's delay, since the failure is found only when the save is tried.
  auto told = page.next_event_named("notification::notify", 30s);
  ASSERT_TRUE(told) << "the failed save was not told";
  ASSERT_TRUE(told->payload.is_array() && told->payload.size() == 2);
  EXPECT_EQ(told->payload[0].get<std::string>().rfind("Erro ao salvar as configurações: ", 0), 0u)
      << told->payload;
  EXPECT_EQ(told->payload[1], Json({{"type", "error"}}));
  EXPECT_TRUE(fs::is_directory(file)) << "the old file was touched";
  // With the directory gone the path can be written again, and the save still pending succeeds at
  // exit.
  fs::remove_all(file);
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"k\": \"kept\"\n}");
  // Looked for after the exit, so a notice from the later attempts would have arrived too.
  EXPECT_FALSE(page.next_event_named("notification::notify", 0ms)) << "told more than once";
}

// An exit asked for by a termination signal writes the pending saves at once, without waiting out their
// delays (a kill may follow).
TEST_F(AppRun, ASignalledExitWritesPendingSavesAtOnce) {
  start();
  std::atomic<bool> written{false};
  // The delay of 90 s is longer than the 30 s allowed below, so ending in time proves that it was
  // cut short.
  ASSERT_TRUE(vortiq::misc::debouncer::debouncer_register("slow-save", 90s, [&] { written = true; }));
  vortiq::misc::debouncer::debounce("slow-save");
  fw::RunEvent exit;
  exit.kind = fw::RunEvent::Kind::ExitRequested;
  exit.by_signal = true;
  // The event goes straight to the handler because request_exit takes just a code and cannot mark
  // a signal. It runs on another thread so that the wait for it can be bounded.
  auto flushed =
      std::async(std::launch::async, [&] { vortiq::app::on_run_event(handles::app_handle(), exit); });
  ASSERT_EQ(flushed.wait_for(30s), std::future_status::ready) << "the exit waited for the save's delay";
  EXPECT_TRUE(written.load());
}

// What the user makes is in the data folder once the program has ended: the profile list names the current
// profile, and its file holds the new action, written by the pending save at exit.
TEST_F(AppRun, AnActionMadeDuringTheRunIsInTheCurrentProfileFileAfterExit) {
  start();
  auto& page = main_->page();
  ASSERT_TRUE(page.listen("c::actions::action-list::post").get().ok);
  ASSERT_TRUE(page.emit("actions::create::post", "null").get().ok);
  auto list = page.next_event_named("c::actions::action-list::post");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->payload.size(), 1u);
  ASSERT_TRUE(page.listen("c::profiles::profile-list::post").get().ok);
  // The list is asked for explicitly: it was first made during the set-up, before this page
  // listened.
  ASSERT_TRUE(page.emit("s::profiles::profile-list::get", "null").get().ok);
  auto profile_list = page.next_event_named("c::profiles::profile-list::post");
  ASSERT_TRUE(profile_list);
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);
  const auto read = [](const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return Json::parse(text.str());
  };
  const auto profiles = read(dir_ / "profiles" / "config.json");
  const std::string current = profiles["current"];
  // The first start has made a single profile, so the list holds just the current one.
  EXPECT_EQ(profiles["items"], Json::array({current}));
  EXPECT_EQ(profile_list->payload, profiles["items"]);
  const auto profile = read(dir_ / "profiles" / current / "config.json");
  ASSERT_EQ(profile["actions"].size(), 1u);
  // The id the page was told is the one on disk, so the page and the file speak of the same
  // action.
  EXPECT_EQ(profile["actions"][0]["id"], list->payload[0]);
  EXPECT_TRUE(fs::is_directory(dir_ / "assets"));
}

// A profile created right before the exit is in the profile list on disk afterwards.
TEST_F(AppRun, AProfileCreatedJustBeforeExitIsInTheProfileListAfterExit) {
  start();
  auto& page = main_->page();
  ASSERT_TRUE(page.listen("c::profiles::profile-list::post").get().ok);
  ASSERT_TRUE(page.emit("profiles::create::req", "null").get().ok);
  auto profile_list = page.next_event_named("c::profiles::profile-list::post");
  ASSERT_TRUE(profile_list);
  // The profile made at the first start, and the new one.
  ASSERT_EQ(profile_list->payload.size(), 2u);
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);
  std::ifstream in(dir_ / "profiles" / "config.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(Json::parse(text.str())["items"], profile_list->payload);
}

// Integration settings, tokens and web-hook addresses are kept here: no other local user may read any of it,
// in a data folder the program makes or in one an older version left open.
TEST_F(AppRun, TheDataFolderAndWhatTheProgramWritesInItAreTheUsersAlone) {
  ::chmod(dir_.c_str(), 0755);
  start();
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits, so the values compare directly
    // with 0700 and 0600.
    return st.st_mode & 0777;
  };
  // The test opened the folder to 0755 before the start, so 0700 shows that the program narrows an
  // existing folder as well.
  EXPECT_EQ(mode(dir_), 0700u);
  EXPECT_EQ(mode(dir_ / "profiles"), 0700u);
  EXPECT_EQ(mode(dir_ / "profiles" / "config.json"), 0600u);
  std::size_t profiles = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "profiles")) {
    // The list file lies beside the profile folders and was checked above.
    if (!entry.is_directory()) continue;
    ++profiles;
    EXPECT_EQ(mode(entry.path()), 0700u);
    EXPECT_EQ(mode(entry.path() / "config.json"), 0600u);
  }
  EXPECT_EQ(profiles, 1u);
}

// A reply never comes back into the back end: a key named like a request verb cannot loop.
TEST_F(AppRun, RepliesGoToWindowsOnlyAndRoutedEmitsReachTheBackEnd) {
  start();
  auto& page = main_->page();
  ASSERT_TRUE(page.listen("config::value::req").get().ok);
  ASSERT_TRUE(page.listen("config::value::x").get().ok);
  // With the key "req" the reply is named config::value::req and carries "x". Taken for a request,
  // it would ask for the key "x" and be answered on config::value::x, which is why the page
  // listens there too.
  ASSERT_TRUE(page.emit("config::value::post", R"(["req", "x"])").get().ok);
  auto reply = page.next_event_named("config::value::req");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->payload, "x");
  EXPECT_FALSE(page.next_event_named("config::value::x", 200ms)) << "the reply re-entered the back end";

  auto* app = platform_.app();
  ASSERT_TRUE(app);
  std::promise<std::string> heard;
  app->listen("executor::cancel-all::post",
              [&heard](const fw::Event& event) { heard.set_value(event.payload); });
  ASSERT_TRUE(app->emit("executor::cancel-all::post", nullptr));
  // Taking the future after the emit is fine: the promise keeps a value that was set earlier.
  auto payload = heard.get_future();
  ASSERT_EQ(payload.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(payload.get(), "null");
}

// A burst from one window, edits with profile switches among them, sent back to back: each edit lands in the
// profile that was current when it was sent, and each profile's file holds exactly its own. The triggers of
// a part are put and one of them deleted again: the delete follows its put, in the same profile; and a
// widget is made in each part.
TEST_F(AppRun, EditsAndSwitchesFromOneWindowTakeEffectInTheOrderSent) {
  start();
  auto& page = main_->page();
  // Counts over what the page has received without taking events out, so it can be repeated while
  // waiting.
  const auto count = [&page](auto&& matches) {
    std::size_t n = 0;
    for (const auto& event : page.received()) n += matches(event.event) ? 1 : 0;
    return n;
  };
  // Polls for up to 30 s and asks once more at the end, so a condition met during the last pause
  // still counts.
  const auto wait_for = [](auto&& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  };
  ASSERT_TRUE(page.listen("c::profiles::profile-list::post").get().ok);
  ASSERT_TRUE(page.listen("c::profiles::current::post").get().ok);
  ASSERT_TRUE(page.listen("triggers::trigger-list::post").get().ok);
  ASSERT_TRUE(page.listen("widget::created").get().ok);
  ASSERT_TRUE(page.emit("profiles::create::req", "null").get().ok);
  // The first list is taken before the second profile is asked for, so the next list is the one
  // with three: the first start's and two new ones.
  ASSERT_TRUE(page.next_event_named("c::profiles::profile-list::post"));
  ASSERT_TRUE(page.emit("profiles::create::req", "null").get().ok);
  auto listed = page.next_event_named("c::profiles::profile-list::post");
  ASSERT_TRUE(listed && listed->payload.size() == 3u);
  const std::vector<std::string> profiles = listed->payload;  // the first is current

  // Ten parts go round three profiles: parts 0, 3, 6 and 9 belong to the first, 1, 4 and 7 to the
  // second, 2, 5 and 8 to the third. Each profile is thus left and entered again.
  constexpr int kParts = 10;
  constexpr int kActionsPerPart = 9;
  // What one stretch of the burst sends, and so what its profile's file has to hold afterwards.
  struct Part {
    std::string profile;
    std::vector<std::string> actions;
    std::string kept_trigger;
    std::string deleted_trigger;
  };
  std::vector<Part> parts;
  for (int p = 0; p < kParts; ++p) {
    Part part{profiles[static_cast<std::size_t>(p) % profiles.size()], {}, {}, {}};
    for (int a = 0; a < kActionsPerPart; ++a)
      part.actions.push_back(vortiq::json::Uuid::new_v4().to_string());
    part.kept_trigger = vortiq::json::Uuid::new_v4().to_string();
    part.deleted_trigger = vortiq::json::Uuid::new_v4().to_string();
    // The listeners are confirmed before the burst starts, so no event counted below can be
    // missed.
    for (const auto& id : part.actions) ASSERT_TRUE(page.listen("actions::" + id + "::action").get().ok);
    for (const auto& id : {part.kept_trigger, part.deleted_trigger}) {
      ASSERT_TRUE(page.listen("c::triggers::trigger::" + id + "::post").get().ok);
    }
    parts.push_back(std::move(part));
  }
  const auto trigger = [](const std::string& id) {
    return R"({"filter":{},"target":[],"active":false,"id":")" + id + R"("})";
  };
  // The replies are collected and not awaited inside the loop: waiting for each would put the
  // messages in order by itself and prove nothing.
  std::vector<std::future<fw::fake::InvokeResult>> sent;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    // Part 0 needs no switch because its profile is current already, which leaves nine switches.
    if (p > 0) sent.push_back(page.emit("s::profiles::current::post", '"' + parts[p].profile + '"'));
    for (const auto& id : parts[p].actions) {
      sent.push_back(page.emit(
          "actions::action::put",
          R"({"name":"a","instruction":{"i":{"t":"Delay","c":1}},"icon":null,"id":")" + id + R"("})"));
    }
    sent.push_back(page.emit("triggers::trigger::post", trigger(parts[p].kept_trigger)));
    sent.push_back(page.emit("triggers::trigger::post", trigger(parts[p].deleted_trigger)));
    // Sent right behind its put. Handled the other way round, the delete would find nothing and
    // the trigger would stay in the file.
    sent.push_back(page.emit("triggers::trigger::delete", '"' + parts[p].deleted_trigger + '"'));
    sent.push_back(page.emit("widgets::widget::post", R"(["text", null])"));
  }
  for (auto& reply : sent) ASSERT_TRUE(reply.get().ok);
  // Everything has been handled once each edit and each switch has told the page.
  const auto ends_with = [](std::string_view text, std::string_view end) { return text.ends_with(end); };
  // For ten parts this means 90 action events, 20 trigger events, 10 trigger lists, 10 widgets and
  // 18 events for the nine switches, two each. The counts must match exactly, so a surplus event
  // fails the wait as well.
  ASSERT_TRUE(wait_for([&] {
    return count([&](std::string_view e) {
             return e.starts_with("actions::") && ends_with(e, "::action");
           }) == std::size_t{kParts * kActionsPerPart} &&
           count([&](std::string_view e) { return e.starts_with("c::triggers::trigger::"); }) ==
               std::size_t{2 * kParts} &&
           count([](std::string_view e) { return e == "triggers::trigger-list::post"; }) ==
               std::size_t{kParts} &&
           count([](std::string_view e) { return e == "widget::created"; }) == std::size_t{kParts} &&
           count([](std::string_view e) { return e == "c::profiles::current::post"; }) ==
               std::size_t{2 * (kParts - 1)};
  })) << "not every message was handled";
  platform_.request_exit(0);
  ASSERT_EQ(exit_code(), 0);

  // Reads the ids stored under one key of a profile's file. It is used after the exit, when the
  // pending saves are on disk.
  const auto ids_in = [this](const std::string& profile, const char* key) {
    std::ifstream in(dir_ / "profiles" / profile / "config.json");
    std::stringstream text;
    text << in.rdbuf();
    const Json stored = Json::parse(text.str());
    std::set<std::string> ids;
    for (const auto& record : stored[key]) ids.insert(record["id"].get<std::string>());
    return ids;
  };
  int misplaced = 0;
  std::string where;  // per part: how many of its records each profile's file holds
  for (std::size_t p = 0; p < parts.size(); ++p) {
    where += "\npart " + std::to_string(p) + " (profile " + std::to_string(p % profiles.size()) + "):";
    for (const auto& profile : profiles) {
      const auto actions = ids_in(profile, "actions");
      // Triggers are stored under the key "events".
      const auto triggers = ids_in(profile, "events");
      const bool here = parts[p].profile == profile;
      int held = 0;
      for (const auto& id : parts[p].actions) held += actions.contains(id) ? 1 : 0;
      // In its own profile the absent actions count, elsewhere the present ones. If two of nine
      // went to another profile, that is 2 missing here and 2 held there, so 4.
      misplaced += here ? kActionsPerPart - held : held;
      // The kept trigger must be present in its own profile and absent from the others; either
      // mismatch adds one.
      misplaced += triggers.contains(parts[p].kept_trigger) != here ? 1 : 0;
      // The deleted trigger may be in no file, its own profile's included.
      misplaced += triggers.contains(parts[p].deleted_trigger) ? 1 : 0;
      where += " " + std::to_string(held) + (triggers.contains(parts[p].kept_trigger) ? "+t" : "") +
               (triggers.contains(parts[p].deleted_trigger) ? "+d" : "");
    }
  }
  // A widget made in each part: as many in each profile as parts were sent to it.
  for (std::size_t q = 0; q < profiles.size(); ++q) {
    // The test does not choose the widgets' ids, so they are compared by number: 4, 3 and 3 for
    // the three profiles.
    const auto widgets = ids_in(profiles[q], "widgets").size();
    const auto parts_here = static_cast<std::size_t>(std::count_if(
        parts.begin(), parts.end(), [&](const Part& part) { return part.profile == profiles[q]; }));
    if (widgets != parts_here) ++misplaced;
    where += "\nprofile " + std::to_string(q) + ": " + std::to_string(widgets) + " widgets";
  }
  EXPECT_EQ(misplaced, 0) << "records missing from their profile's file, or in another's:" << where;
}

TEST(AppMain, ContextThatCannotBeBuiltEndsWithCode101) {
  FakePlatform platform;
  vortiq::app::AppOptions options;
  // The exception leaves the builder before the platform runs, so app_main can be called on the
  // test's own thread and returns by itself.
  options.build_context = []() -> fw::Context { throw std::runtime_error("boom"); };
  ::vortiq::testing::capture_stderr();
  EXPECT_EQ(vortiq::app::app_main(platform, std::move(options)), 101);
  EXPECT_EQ(::vortiq::testing::captured_stderr(), "creating the generated context panicked: boom\n");
  EXPECT_FALSE(platform.running());
}

TEST(AppMain, ContextIsBuiltOnALargeStack) {
  FakePlatform platform;
  vortiq::app::AppOptions options;
  std::size_t stack = 0;
  // The measuring has to happen in here, because the builder runs on the thread whose stack
  // matters and pthread_self() names the calling thread.
  options.build_context = [&stack]() -> fw::Context {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    // Ends app_main early with the number already stored, so no run has to be stopped; the message
    // this prints is captured and dropped.
    throw std::runtime_error("measured");
  };
  ::vortiq::testing::capture_stderr();
  vortiq::app::app_main(platform, std::move(options));
  ::vortiq::testing::captured_stderr();
  // 8 MiB, or 8388608 bytes. Had the builder not been called, stack would still be 0 and the check
  // would fail.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

}  // namespace
