// The real embedded front end in a WebKitGTK window under the test's display: the shell's scripts run
// under the pages' security policy and ask the back end for what they show; then a picture of the window.
#include "vortiq/context/context.hpp"
#include "vortiq/platform/gtk/gtk_platform.hpp"

#include "../platform/bridge/test_app.hpp"
#include "../platform/gtk/x11_probe.hpp"
#include "window_picture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vortiq::testing {
namespace {

struct Driver {
  std::thread thread;
  ~Driver() {
    if (thread.joinable()) thread.join();
  }
};

// Where the picture goes: VORTIQ_SHELL_PICTURE, else beside the test.
fs::path picture_path() {
  const char* chosen = std::getenv("VORTIQ_SHELL_PICTURE");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                                              : fs::path(VORTIQ_BINARY_DIR) / "main-window-webkit.png";
}

TEST(EmbeddedShell, LoadsInWebKitAndAsksTheBackEndForWhatItShows) {
  TestProgram program;
  auto platform = platform::gtk::make_gtk_platform();
  ASSERT_TRUE(platform) << platform.error().message;
  auto context = context::build_framework_context();
  context.identifier = "com.example.vortiq-shell-" + std::to_string(::getpid());
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> requests{"s::actions::action-list::get", "tiktok::available-gifts::req",
                                          "s::authservice::userinfo::get"};
  Driver driver;
  App app(std::move(context), **platform, program.callbacks([&](App& app) {
    for (const auto& name : requests) program.events.record(app, name);
    driver.thread = std::thread([&] {
      for (const auto& name : requests) {
        auto request = program.events.wait_for(name);
        if (!request) {
          ADD_FAILURE() << "the shell never sent " << name;
          return app.exit(99);
        }
        EXPECT_EQ(request->source, "main") << name;
        if (name == requests.front()) {
          const auto elapsed = std::chrono::steady_clock::now() - started;
          std::printf(
              "measure: window created to the shell's first event %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        }
      }
      // Answered as a signed-in user, so the picture shows the account area rather than the sign-in dialog.
      EXPECT_TRUE(
          app.emit("c::authservice::userinfo::post", {{"login_status", "logged"}, {"name", "Streamer"}}));
      X11Probe x11;
      auto window = x11.find("Vortiq");
      if (!window) {
        ADD_FAILURE() << "the main window is not on the display";
        return app.exit(99);
      }
      // The picture only illustrates; it waits until the drawing has settled (two equal frames).
      std::optional<WindowPicture> last;
      for (int attempt = 0; attempt < 50; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto picture = picture_of_window(*window);
        if (picture && !picture->uniform() && last && picture->rgb == last->rgb) break;
        last = std::move(picture);
      }
      if (last && !last->uniform()) {
        EXPECT_TRUE(last->save_png(picture_path()));
        std::printf("picture of the main window: %s\n", picture_path().c_str());
      }
      x11.request_close(*window);
    });
  }));
  EXPECT_EQ(app.run(), 0);
}

}  // namespace
}  // namespace vortiq::testing
