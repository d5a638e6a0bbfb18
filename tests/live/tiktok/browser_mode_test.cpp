// In browser mode the program has no way to show the live site: a connect tells the user so.
#include "vortiq/live/tiktok/tiktok.hpp"

#include "../../platform/bridge/test_app.hpp"
#include "vortiq/app/services.hpp"
#include "vortiq/platform/browser/browser_platform.hpp"
#include "vortiq/rt/runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {

namespace tk = vortiq::live::tiktok;
namespace vt = vortiq::testing;

TEST(BrowserMode, AConnectShowsThatTheLiveWindowCannotOpen) {
  vt::TestProgram program;
  std::filesystem::create_directories(program.data.path / "cache" / "tiktok");
  // An empty gift list in the cache, so that the catalogue has its data at hand.
  std::ofstream(program.data.path / "cache" / "tiktok" / "gifts.json") << "[]";
  const std::filesystem::path resources = program.data.path / "resources";
  // The scripts must exist, or the connect could fail over a missing file and not over the window.
  for (auto name : tk::kScriptFiles) {
    std::filesystem::create_directories(resources / "resources" / "providers" / "webview");
    std::ofstream(resources / "resources" / "providers" / "webview" / name) << "// script";
  }
  setenv("VORTIQ_RESOURCE_DIR", resources.c_str(), 1);
  setenv("VORTIQ_IDENTITY_URL", "http://127.0.0.1:9", 1);

  vortiq::platform::browser::BrowserOptions options;
  options.announce = [](const std::string&, const std::string&) {};
  auto platform = vortiq::platform::browser::make_browser_platform(options);
  ASSERT_TRUE(platform) << platform.error().message;
  auto callbacks = program.callbacks({});
  callbacks.backend_routed_events = {"notification::notify", "c::tiktok::connected::post"};
  std::thread driver;
  callbacks.setup = [&](vt::App& app) {
    vortiq::app::attach_handles(app);
    // Recording starts before the connect, so that neither event can be missed.
    for (const char* name : {"notification::notify", "c::tiktok::connected::post"})
      program.events.record(app, name);
    tk::tiktok_init();
    // The waits below block, so they run on a thread of their own and setup can return to let the
    // program run.
    driver = std::thread([&] {
      vortiq::rt::spawn(tk::tiktok_connect("streamer"));
      const auto told = program.events.wait_for("notification::notify");
      // The last argument picks the occurrence: 0 is the first state published, 1 the second.
      const auto connecting = program.events.wait_for("c::tiktok::connected::post", 0);
      const auto ended = program.events.wait_for("c::tiktok::connected::post", 1);
      if (!told || !connecting || !ended) {
        ADD_FAILURE() << "the connect told nothing";
        // Without an exit run() would never return; 99 also fails the check on its result.
        return app.exit(99);
      }
      ASSERT_TRUE(told->payload.is_array());
      EXPECT_EQ(told->payload[0], tk::kWindowFailedText);
      EXPECT_EQ(told->payload[1], nlohmann::json({{"type", "error"}}));
      EXPECT_EQ(connecting->payload, "Connecting");
      EXPECT_EQ(ended->payload, "Disconnected");
      // The failed attempt must leave no window registered under the label.
      EXPECT_FALSE(app.get_window(tk::kWindowLabel));
      app.exit(0);
    });
  };
  // The process id keeps the identifiers of parallel runs apart.
  vt::App app(vt::test_context("com.example.vortiq-browser-live-" + std::to_string(::getpid())), **platform,
              std::move(callbacks));
  EXPECT_EQ(app.run(), 0);
  // Destroying a thread that is still joinable ends the process. It isn't joinable if setup never
  // started it.
  if (driver.joinable()) driver.join();
}

}  // namespace
