// The path service as pages call it: the application data folder, joining, base names.
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <gtest/gtest.h>

namespace vortiq::platform::framework {
namespace {

using fake::FakePlatform;
using fake::InvokeResult;
using Json = nlohmann::json;

// Each test gets a fresh app on the fake platform and sends its commands through the page of the
// main window, so replies come back the way a page sees them.
class PathCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<App>(
        fake::test_context({"plugin:path|resolve_directory", "plugin:path|join", "plugin:path|basename"}),
        platform, AppCallbacks{});
    main = platform.open_window("main");
  }

  // Turns the asynchronous reply into a plain result. When none arrives within kDefaultWait it
  // returns a failed result with the text "no reply", so a lost answer fails the test instead of
  // hanging it.
  InvokeResult call(const char* command, Json args) {
    auto result = main->page().invoke(command, std::move(args));
    if (result.wait_for(fake::kDefaultWait) != std::future_status::ready)
      return InvokeResult{false, "no reply"};
    return result.get();
  }

  // Declared before app, which is built on it: members are destroyed in reverse order, so the
  // platform outlives the app.
  FakePlatform platform;
  std::unique_ptr<App> app;
  std::shared_ptr<fake::FakeWindow> main;
};

TEST_F(PathCommandsTest, TheDataFolderIsTheOnlyFolderAnswered) {
  auto data = call("plugin:path|resolve_directory", {{"directory", 14}});
  ASSERT_TRUE(data.ok) << data.value;
  EXPECT_EQ(data.value, app->app_data_dir().string());
  // Another number, or the right number with an extra path, gets the same refusal text.
  for (Json args : {Json{{"directory", 1}}, Json{{"directory", 14}, {"path", "x"}}}) {
    auto other = call("plugin:path|resolve_directory", args);
    EXPECT_FALSE(other.ok) << args;
    EXPECT_EQ(other.value, "Command plugin:path|resolve_directory not supported");
  }
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", "AppData"}}).ok);
}

TEST_F(PathCommandsTest, JoinAndBaseName) {
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/data", "assets", "ab12"}}}).value, "/data/assets/ab12");
  // One element that is not a string refuses the whole call, as does a bare string in place of the
  // list.
  EXPECT_FALSE(call("plugin:path|join", {{"paths", {"/data", 3}}}).ok);
  EXPECT_FALSE(call("plugin:path|join", {{"paths", "/data"}}).ok);

  struct Case {
    Json args;
    bool ok;
    const char* name;
  };
  // A trailing slash is dropped, so "/home/u/Sons/" gives "Sons", and ext is cut from the end of
  // the name. "/" and "" have no last part and fail.
  const Case cases[] = {
      {{{"path", "/home/u/Sons/buzina.mp3"}}, true, "buzina.mp3"},
      {{{"path", "buzina.mp3"}}, true, "buzina.mp3"},
      {{{"path", "/home/u/Sons/"}}, true, "Sons"},
      {{{"path", "/home/u/Sons/buzina.mp3"}, {"ext", ".mp3"}}, true, "buzina"},
      {{{"path", "/"}}, false, nullptr},
      {{{"path", ""}}, false, nullptr},
      {{{"path", 5}}, false, nullptr},
  };
  for (const auto& c : cases) {
    auto result = call("plugin:path|basename", c.args);
    EXPECT_EQ(result.ok, c.ok) << c.args << " -> " << result.value;
    // name is null in the refused cases, so it is compared only after a success.
    if (c.ok) {
      EXPECT_EQ(result.value, c.name) << c.args;
    }
  }
}

}  // namespace
}  // namespace vortiq::platform::framework
