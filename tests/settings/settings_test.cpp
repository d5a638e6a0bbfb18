/*
 * Exercises the settings service: download progress, the stop hotkey, the kept version answer and
 * the self-update. The fixture wires a service to recorders instead of the real program: emitted
 * events, installer calls and exit codes are stored for comparison, while tokens and configuration
 * come from lambdas. A local HTTP server plays the service API and is announced through an
 * environment variable. An update is followed by its state events, its notification, the
 * installer's record and the files left in the download folder. The last two tests drive the same
 * service through the framework's event channel.
 */
#include "vortiq/settings/settings.hpp"

#include "../rt/test_support.hpp"
#include "deb_fixture.hpp"
#include "event_recorder.hpp"
#include "service_folder.hpp"
#include "test_server.hpp"

#include "vortiq/input/input.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/platform/framework/framework.hpp"
#include "vortiq/rt/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace vortiq::settings {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::ServerRequest;
using platform::http::testing::tcp;
using platform::http::testing::TestServer;
using Json = nlohmann::json;

using vortiq::testing::deb_bytes;
using vortiq::testing::read_text;
using vortiq::testing::run;

// add() takes the size of a chunk and returns the whole percent reached so far, or nothing when it
// is not above the last one sent.
TEST(UpdateProgress, SendsEachWholePercentOnceItHasGrown) {
  struct Case {
    std::optional<std::uint64_t> total;
    std::vector<std::uint64_t> chunks;
    std::vector<std::uint64_t> sent;
  };
  // With a total of 1000, 4 bytes are 0 percent and send nothing, 10 give 1 and 1000 give 100.
  // Percents are rounded down, as 33 and 66 for three bytes show. No total sends nothing, and a
  // total of zero gives the largest 64-bit value instead of a division by zero.
  const Case cases[] = {
      {1000, {4, 6, 990}, {1, 100}},
      {1000, {1000}, {100}},
      {std::nullopt, {4, 6, 990}, {}},
      {200, {1, 1, 1, 1, 196}, {1, 2, 100}},
      {3, {1, 1, 1}, {33, 66, 100}},
      {0, {5}, {std::numeric_limits<std::uint64_t>::max()}},
      {10, {0}, {}},
  };
  for (const Case& c : cases) {
    UpdateProgress progress(c.total);
    std::vector<std::uint64_t> sent;
    for (auto chunk : c.chunks) {
      if (auto percent = progress.add(chunk)) sent.push_back(*percent);
    }
    EXPECT_EQ(sent, c.sent);
  }
}

TEST(StopHotkey, HeldKeysMustBeTheWholeCombination) {
  const auto press = [](Json keys) {
    return Json{{"key", keys.empty() ? "" : keys.back()}, {"is_repeating", false}, {"keys", keys}};
  };
  struct Case {
    Json payload;
    Json configured;
    bool cancels;
  };
  const Json ctrl_q = Json::array({"ControlLeft", "KeyQ"});
  // Held and configured keys are compared as sets: order and repeats do not matter, but a further
  // held key such as ShiftLeft prevents the match. A repeating press still cancels. An unknown key
  // name on either side, an empty or non-array configuration, or a payload without an array of
  // keys gives false.
  const Case cases[] = {
      {press({"F12"}), {"F12"}, true},
      {press({"ShiftLeft", "F12"}), {"F12"}, false},
      {press({"ControlLeft"}), ctrl_q, false},
      {press({"ControlLeft", "KeyQ"}), ctrl_q, true},
      {press({"KeyQ", "ControlLeft"}), ctrl_q, true},
      {press({"ControlLeft", "KeyQ", "KeyQ"}), {"KeyQ", "ControlLeft"}, true},
      {press({"ShiftLeft", "KeyQ"}), ctrl_q, false},
      {press({"ControlLeft", "ShiftLeft", "KeyQ"}), ctrl_q, false},
      {Json{{"key", "KeyQ"}, {"is_repeating", true}, {"keys", ctrl_q}}, ctrl_q, true},
      {press({"F12"}), Json::array(), false},
      {press({"F12"}), nullptr, false},
      {press({"F12"}), "F12", false},
      {press({"F12"}), {"F12", "NoSuchKey"}, false},
      {press({"F12", "NoSuchKey"}), {"F12"}, false},
      {Json{{"key", "F12"}}, {"F12"}, false},
      {Json{{"keys", "F12"}}, {"F12"}, false},
      {Json::array({"F12"}), {"F12"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump() + " / " + c.configured.dump());
    EXPECT_EQ(stop_hotkey_matches(c.payload, c.configured), c.cancels);
  }
}

// Replaces the system installer: keeps the path and the bytes of each package it is handed, then
// succeeds or reports the text set by fail_with.
class FakeInstaller : public platform::installer::Installer {
 public:
  expected<void, std::string> start(const fs::path& package) override {
    std::lock_guard lock(mutex_);
    started_.push_back(package);
    // Read during the call, because after a failed start the file is removed. Both records are
    // made before the failure is returned, so a refused start is counted too.
    contents_.push_back(read_text(package));
    if (failure_) return unexpected(*failure_);
    return {};
  }
  void fail_with(std::string text) { failure_ = std::move(text); }
  std::vector<fs::path> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<fs::path> started_;
  std::vector<std::string> contents_;
  std::optional<std::string> failure_;
};

// The options given by make() capture this fixture, so a service must have finished its work
// before the test ends.
class Settings : public vortiq::testing::ServiceFolderTest {
 protected:
  Settings() : ServiceFolderTest("settings") {}
  // The variable belongs to the whole process; left set, it would point a later test at a server
  // that is gone.
  void TearDown() override {
    ::unsetenv("VORTIQ_SERVICE_API_URL");
    ServiceFolderTest::TearDown();
  }

  std::shared_ptr<SettingsService> make(api::TokenSource tokens = nullptr) {
    if (!tokens) {
      tokens = []() -> rt::Task<expected<std::string, std::string>> { co_return std::string("tok-9"); };
    }
    return std::make_shared<SettingsService>(SettingsOptions{
        .emit = events_.emitter(),
        .tokens = std::move(tokens),
        .installer = installer_,
        .exit = [this](int code) { exits_.push_back(code); },
        .download_dir = dir_,
        .config = [this](std::string key) -> rt::Task<expected<Json, std::string>> {
          std::lock_guard lock(config_mutex_);
          auto found = config_.find(key);
          // A missing key is an error, not null; the hotkey test goes through this branch before
          // it sets a combination.
          if (found == config_.end()) co_return unexpected(std::string("Key not found"));
          co_return *found;
        },
    });
  }
  void point_at(const TestServer& server) { ::setenv("VORTIQ_SERVICE_API_URL", server.url("").c_str(), 1); }
  std::vector<Json> states() const { return events_.named("settings::update-state::post"); }
  std::vector<Json> notifications() const { return events_.named("notification::notify"); }
  // Counts the direct entries of the download folder; zero means that no partial or refused
  // package stayed.
  std::size_t files_left() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  vortiq::testing::EventRecorder events_;
  std::shared_ptr<FakeInstaller> installer_ = std::make_shared<FakeInstaller>();
  std::vector<int> exits_;
  std::mutex config_mutex_;
  Json config_ = Json::object();
};

// The states seen in the events: [1] opens an update, [2, p] reports p percent, and [0] comes once
// the package has been fetched and accepted, even if the installer fails to start.
const Json kOne = Json::array({1});
const Json kZero = Json::array({0});
Json percent(int p) {
  return Json::array({2, p});
}
Json error_note(const std::string& text) {
  return Json::array({text, {{"type", "error"}}});
}

TEST_F(Settings, TheVersionAnswerIsKeptAndResentOnlyWhenGood) {
  // One answer for each fetch in turn: good, a server error with a good-looking body, a body
  // without latest, and a good one with spaces around it. A fifth request would make at() throw.
  std::vector<std::pair<unsigned, std::string>> answers = {{200, R"({"latest":"1.2.0","notes":"x"})"},
                                                           {500, R"({"latest":"9.9.9"})"},
                                                           {200, R"({"version":"9.9.9"})"},
                                                           {200, R"( {"latest":"1.3.0"} )"}};
  std::atomic<std::size_t> next{0};
  TestServer server({{"/v1/client/versions", [&](tcp::socket& s, const ServerRequest& r) {
                        const auto& [status, body] = answers.at(next++);
                        return TestServer::reply(s, r, status, body);
                      }}});
  point_at(server);
  auto settings = make();
  run(settings->latest_req_task());
  EXPECT_TRUE(events_.all().empty());  // nothing known yet: no answer at all

  // after[i] is the whole list of posts recorded once fetch i has ended. It stays at one entry
  // through the two bad answers and grows with the fourth.
  const std::vector<std::vector<Json>> after = {
      {Json{{"latest", "1.2.0"}}},
      {Json{{"latest", "1.2.0"}}},
      {Json{{"latest", "1.2.0"}}},
      {Json{{"latest", "1.2.0"}}, Json{{"latest", "1.3.0"}}},
  };
  for (std::size_t i = 0; i < answers.size(); ++i) {
    run(settings->fetch_latest_task());
    EXPECT_EQ(events_.named("settings::latest::post"), after[i]) << i;
  }
  run(settings->latest_req_task());
  EXPECT_EQ(events_.named("settings::latest::post").back(), (Json{{"latest", "1.3.0"}}));
  // The version request must go out without the account's token, unlike the download of an update.
  for (const auto& request : server.received()) {
    EXPECT_EQ(request.count(boost::beast::http::field::authorization), 0u);
  }
}

TEST_F(Settings, AnUpdateDownloadsThePackageStartsTheInstallerAndExits) {
  const std::string package = deb_bytes({});
  TestServer server({{"/v1/client/download/latest", [&](tcp::socket& s, const ServerRequest& r) {
                        return TestServer::reply(s, r, 200, package);
                      }}});
  point_at(server);
  auto settings = make();
  run(settings->self_update_task());
  const auto st = states();
  // Fatal, because the index size() - 2 below needs the entries. How many percent events lie
  // between depends on how the body arrives, so the first and the last two are compared.
  ASSERT_GE(st.size(), 3u);
  EXPECT_EQ(st.front(), kOne);
  EXPECT_EQ(st[st.size() - 2], percent(100));
  EXPECT_EQ(st.back(), kZero);
  EXPECT_TRUE(notifications().empty());
  ASSERT_EQ(installer_->started().size(), 1u);
  const auto file = installer_->started()[0];
  EXPECT_EQ(file.parent_path(), dir_);
  EXPECT_TRUE(file.filename().string().starts_with("temp"));
  EXPECT_EQ(file.filename().string().size(), 14u);  // "temp", 6 random characters, ".deb"
  EXPECT_EQ(file.extension(), ".deb");
  EXPECT_EQ(installer_->contents()[0], package);
  EXPECT_TRUE(fs::exists(file));  // the installer reads it after the program has gone
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The token from the default source of make() goes out as a bearer token with the download
  // request.
  EXPECT_EQ(server.received().at(0)[boost::beast::http::field::authorization], "Bearer tok-9");
}

// The package in two chunks, without a length.
std::string chunked_answer(const std::string& body) {
  std::ostringstream out;
  // An odd length leaves the extra byte to the second chunk: 7 splits into 3 and 4. The body needs
  // at least two bytes, since a first chunk of size 0 would end it.
  const std::size_t half = body.size() / 2;
  // std::hex stays in force for both sizes, as chunked encoding writes them in hexadecimal; the
  // chunk of size 0 closes the body.
  out << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      << std::hex << half << "\r\n"
      << body.substr(0, half) << "\r\n"
      << body.size() - half << "\r\n"
      << body.substr(half) << "\r\n0\r\n\r\n";
  return out.str();
}

TEST_F(Settings, WithoutAnAnnouncedSizeOnlyStartAndEndAreSent) {
  const std::string package = deb_bytes({});
  TestServer server({{"/v1/client/download/latest",
                      [&](tcp::socket& s, const ServerRequest&) -> boost::asio::awaitable<bool> {
                        co_await TestServer::write_raw(s, chunked_answer(package));
                        co_return false;
                      }}});
  point_at(server);
  auto settings = make();
  run(settings->self_update_task());
  EXPECT_EQ(states(), (std::vector<Json>{kOne, kZero}));
  ASSERT_EQ(installer_->contents().size(), 1u);
  EXPECT_EQ(installer_->contents()[0], package);
}

TEST_F(Settings, FailedUpdatesAreToldAndLeaveNoFileBehind) {
  struct Case {
    std::string name;
    unsigned status;
    bool break_off;
    std::string note;  // a piece of the notification's text
  };
  // The server sends the reason "Whatever", yet the note says "Not Found": the text is derived
  // from the code. 299 + 300 = 599 has no known reason. The broken body has status 200 and fails
  // while it is being read.
  const Case cases[] = {
      {"status", 404, false, "404 Not Found"},
      {"unknown status", 299 + 300, false, "599 <unknown status code>"},
      {"broken body", 200, true, "for url ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    TestServer server({{"/v1/client/download/latest",
                        [&](tcp::socket& s, const ServerRequest&) -> boost::asio::awaitable<bool> {
                          if (c.break_off) {
                            // Promises 1000 bytes and delivers 100, so the download stops short
                            // after it has begun.
                            co_await TestServer::write_raw(
                                s, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(100, 'x'));
                          } else {
                            co_await TestServer::write_raw(s, "HTTP/1.1 " + std::to_string(c.status) +
                                                                  " Whatever\r\nContent-Length: 0\r\n\r\n");
                          }
                          co_return false;
                        }}});
    point_at(server);
    auto settings = make();
    run(settings->self_update_task());
    EXPECT_EQ(states().front(), kOne);
    // The last state depends on how far the download came, so it is just required not to be the
    // finished one.
    EXPECT_NE(states().back(), kZero);
    ASSERT_EQ(notifications().size(), 1u);
    const auto text = notifications()[0][0].get<std::string>();
    EXPECT_NE(text.find(c.note), std::string::npos) << text;
    EXPECT_EQ(files_left(), 0u);
  }
  EXPECT_TRUE(installer_->started().empty());
  EXPECT_TRUE(exits_.empty());
}

// Nothing but a newer package of this program for this machine, from the service's own origin, reaches
// the installer; anything else is told and the program stays, with no file left behind.
TEST_F(Settings, OnlyANewerPackageOfThisProgramFromTheServiceIsInstalled) {
  // Offers a package that would be accepted, so the redirect cases must fail through the refusal
  // of its address; its empty request list at the end shows that the redirects were not followed.
  TestServer elsewhere({{"/latest.deb", [](tcp::socket& s, const ServerRequest& r) {
                           return TestServer::reply(s, r, 200, deb_bytes({}));
                         }}});
  const std::string same_version = platform::debpackage::this_program().version;
  struct Case {
    std::string name;
    unsigned status;
    std::string body;
    std::map<std::string, std::string> headers;
    std::string note;  // the notification's text
  };
  const std::string refused = std::string(kPackageRefusedText);
  // deb_bytes({}) is a package the update test accepts; the cases built with it change one field,
  // so one check is responsible for the refusal. In the NUL case the string really holds the extra
  // character and is one longer than the version. Both redirects lead to elsewhere, one of them by
  // the name localhost.
  const std::vector<Case> cases = {
      {"a web page",
       200,
       "<!doctype html><html><body>Entrar</body></html>",
       {{"Content-Type", "text/html"}},
       refused + "o arquivo não é um pacote Debian"},
      {"another program",
       200,
       deb_bytes({.package = "outro"}),
       {},
       refused + "o pacote é \"outro\", não \"vortiq\""},
      {"another machine",
       200,
       deb_bytes({.architecture = "s390x"}),
       {},
       refused + "o pacote é para a arquitetura \"s390x\", não \"" +
           platform::debpackage::this_program().architecture + "\""},
      {"the running version",
       200,
       deb_bytes({.version = same_version}),
       {},
       refused + "a versão " + same_version + " do pacote não é mais nova que a " + same_version + " em uso"},
      {"a NUL after its version",
       200,
       deb_bytes({.version = same_version + '\0'}),
       {},
       refused + "a versão do pacote não é uma versão Debian válida"},
      {"another port",
       302,
       "",
       {{"Location", elsewhere.url("/latest.deb")}},
       "redirect refused (to " + elsewhere.url("/latest.deb") + ")"},
      {"another host",
       302,
       "",
       {{"Location", "http://localhost:" + std::to_string(elsewhere.port()) + "/latest.deb"}},
       "redirect refused (to http://localhost:" + std::to_string(elsewhere.port()) + "/latest.deb)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    TestServer server({{"/v1/client/download/latest", [&](tcp::socket& s, const ServerRequest& r) {
                          return TestServer::reply(s, r, c.status, c.body, c.headers);
                        }}});
    point_at(server);
    run(make()->self_update_task());
    EXPECT_EQ(states().front(), kOne);
    ASSERT_EQ(notifications().size(), 1u);
    const auto text = notifications()[0][0].get<std::string>();
    EXPECT_TRUE(text.starts_with(c.note)) << text;
    EXPECT_EQ(files_left(), 0u);
  }
  EXPECT_TRUE(installer_->started().empty());
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(elsewhere.received().empty());
}

TEST_F(Settings, NotSignedInIsToldWithTheAccountsText) {
  // The update fails before a download can start, so no server is set up and [1] remains the
  // single state.
  auto settings = make([]() -> rt::Task<expected<std::string, std::string>> {
    co_return unexpected(std::string("refresh token is invalid"));
  });
  run(settings->self_update_task());
  EXPECT_EQ(states(), std::vector<Json>{kOne});
  EXPECT_EQ(notifications(), std::vector<Json>{error_note("refresh token is invalid")});
}

TEST_F(Settings, AnInstallerThatCannotStartIsToldAndTheProgramStays) {
  TestServer server({{"/v1/client/download/latest", [](tcp::socket& s, const ServerRequest& r) {
                        return TestServer::reply(s, r, 200, deb_bytes({}));
                      }}});
  point_at(server);
  installer_->fail_with("No such file or directory");
  auto settings = make();
  run(settings->self_update_task());
  // The package was downloaded in full, so the finished state is sent although the installer
  // fails; the failure shows in the notification, in the missing exit and in the removed file.
  EXPECT_EQ(states().back(), kZero);
  EXPECT_EQ(
      notifications(),
      std::vector<Json>{error_note("Não foi possível iniciar o instalador: No such file or directory")});
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(files_left(), 0u);

  // A later update may try again.
  installer_->fail_with({});
  events_.clear();
  run(settings->self_update_task());
  EXPECT_EQ(states().front(), kOne);
}

TEST_F(Settings, ASecondUpdateWhileOneRunsIsRefused) {
  TestServer server({{"/v1/client/download/latest", [](tcp::socket& s, const ServerRequest& r) {
                        return TestServer::reply(s, r, 200, deb_bytes({}));
                      }}});
  point_at(server);
  auto gate = std::make_shared<rt::Notify>();
  // The first update has sent [1] and then stops here, waiting for its token, which holds it open
  // for as long as the test needs.
  auto settings = make([gate]() -> rt::Task<expected<std::string, std::string>> {
    co_await gate->notified();
    co_return std::string("tok");
  });
  // The first update is waited for to its end: the service must outlive it, and the fixture's records
  // are read only once nothing writes them.
  std::atomic<bool> first_ended{false};
  // The pointer and the flag are parameters, not captures: the coroutine frame keeps its
  // parameters, while the lambda object is gone at the end of this statement.
  rt::spawn([](std::shared_ptr<SettingsService> s, std::atomic<bool>& ended) -> rt::Task<void> {
    co_await s->self_update_task();
    ended = true;
  }(settings, first_ended));
  // Makes sure that the first update is under way before the second is tried.
  ASSERT_TRUE(events_.wait_for("settings::update-state::post"));
  run(settings->self_update_task());
  EXPECT_EQ(notifications(), std::vector<Json>{error_note(std::string(kUpdateRunningText))});
  EXPECT_EQ(states(), std::vector<Json>{kOne});
  gate->notify_one();
  rt::testing::wait_until([&] { return first_ended.load(); }, "the first update to end");
  EXPECT_EQ(installer_->started().size(), 1u);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(Settings, TheStopHotkeyCancelsEverythingThroughTheExecutorsEvent) {
  auto settings = make();
  const Json ctrl_q = {{"key", "KeyQ"}, {"is_repeating", false}, {"keys", {"ControlLeft", "KeyQ"}}};
  run(settings->stop_hotkey_check(ctrl_q));
  EXPECT_TRUE(events_.all().empty());  // no combination configured

  config_[std::string(kStopHotkeyKey)] = Json::array({"KeyQ", "ControlLeft"});
  run(settings->stop_hotkey_check(
      Json{{"key", "ControlLeft"}, {"is_repeating", false}, {"keys", {"ControlLeft"}}}));
  EXPECT_TRUE(events_.all().empty());
  run(settings->stop_hotkey_check(ctrl_q));
  // Cancelling is a single event with a null payload, and the settings service emits nothing else
  // for it.
  const std::vector<vortiq::testing::EventRecorder::Entry> cancelled{{"executor::cancel-all::post", nullptr}};
  EXPECT_EQ(events_.all(), cancelled);
}

// The four listeners as the program registers them, fed from a page of the fake platform.
TEST_F(Settings, ListenersTakeOnlyTheirPayloads) {
  namespace fw = platform::framework;
  fw::fake::FakePlatform platform;
  fw::App app(fw::fake::test_context(), platform, fw::AppCallbacks{});
  auto main = platform.open_window("main");
  config_[std::string(kStopHotkeyKey)] = Json::array({"F12"});
  // With a failing token the accepted update ends in a notification, which the test can wait for
  // without a server.
  auto settings = make([]() -> rt::Task<expected<std::string, std::string>> {
    co_return unexpected(std::string("refresh token is invalid"));
  });
  settings_register_listeners(app, settings);

  // A payload of 1 is not what the update listener takes, so this must start nothing; the single
  // [1] state at the end shows that just the later event without payload did.
  main->page().emit("settings::update::post", "1").get();
  main->page().emit("settings::latest::req", "\"x\"").get();
  main->page()
      .emit("input::key-sequence::post", R"({"key":"F12","is_repeating":false,"keys":["F12"]})")
      .get();
  ASSERT_TRUE(events_.wait_for("executor::cancel-all::post"));
  main->page().emit("settings::update::post").get();  // no payload: null
  ASSERT_TRUE(events_.wait_for("notification::notify"));
  app.flush_events();
  EXPECT_EQ(states(), std::vector<Json>{kOne});
  EXPECT_EQ(notifications().size(), 1u);
}

// The hook's own payload, through the event channel, reaches the executor's listener of cancel-all.
TEST_F(Settings, AHookPressOfTheCombinationReachesTheExecutorsListener) {
  namespace fw = platform::framework;
  fw::fake::FakePlatform platform;
  fw::AppCallbacks callbacks;
  callbacks.backend_routed_events = {"input::key-sequence::post", "executor::cancel-all::post"};
  fw::App app(fw::fake::test_context(), platform, std::move(callbacks));
  config_[std::string(kStopHotkeyKey)] = Json::array({"ControlLeft", "KeyQ"});
  // Unlike in make(), emit leads back into the app, so the cancel event can reach a listener
  // there. tokens and exit stay empty because no update runs here.
  auto options = SettingsOptions{
      .emit = [&app](std::string_view name, const Json& payload) { (void)app.emit(name, payload); },
      .tokens = {},
      .installer = installer_,
      .exit = {},
      .download_dir = dir_,
      .config = [this](std::string key) -> rt::Task<expected<Json, std::string>> {
        std::lock_guard lock(config_mutex_);
        co_return config_.at(key);
      },
  };
  settings_register_listeners(app, std::make_shared<SettingsService>(std::move(options)));
  std::atomic<int> cancelled{0};
  app.listen("executor::cancel-all::post", [&](const fw::Event& event) {
    EXPECT_EQ(event.payload, "null");
    ++cancelled;
  });

  (void)app.emit("input::key-sequence::post", input::hotkey_payload({"ControlLeft", false, {"ControlLeft"}}));
  (void)app.emit("input::key-sequence::post",
                 input::hotkey_payload({"KeyQ", false, {"KeyQ", "ControlLeft"}}));
  (void)app.emit("input::key-sequence::post", input::hotkey_payload({"KeyQ", true, {"KeyQ", "ControlLeft"}}));
  // Of the three presses, ControlLeft alone does not match, the completed pair does, and its key
  // repeat does again: two cancels.
  rt::testing::wait_until([&] { return cancelled == 2; }, "two cancels");
  app.flush_events();
  EXPECT_EQ(cancelled, 2);
}

}  // namespace
}  // namespace vortiq::settings
