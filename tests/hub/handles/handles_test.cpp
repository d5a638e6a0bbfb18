#include "vortiq/hub/handles/handles.hpp"

#include "vortiq/hub/handles/current_store.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fw = vortiq::platform::framework;
namespace handles = vortiq::hub::handles;

class Handles : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }  // the event channel has a thread
  void TearDown() override { handles::clear_handles(); }
  fw::fake::FakePlatform platform_;
  fw::App app_{fw::fake::test_context(), platform_, {}};
};

TEST_F(Handles, WrittenOnceThenRead) {
  handles::set_app_handle(app_);
  EXPECT_EQ(&handles::app_handle(), &app_);
  auto main = platform_.open_window("main");
  ASSERT_TRUE(main);
  EXPECT_FALSE(handles::has_main_window());
  handles::set_main_window(main);
  EXPECT_TRUE(handles::has_main_window());
  EXPECT_EQ(handles::main_window().get(), main.get());
}

TEST_F(Handles, ReadingBeforeTheWriteIsFatal) {
  EXPECT_DEATH(handles::app_handle(), "APP_HANDLE read before it was set");
  EXPECT_DEATH(handles::main_window(), "MAIN_WINDOW read before it was set");
}

TEST_F(Handles, WritingTwiceIsFatal) {
  handles::set_app_handle(app_);
  EXPECT_DEATH(handles::set_app_handle(app_), "APP_HANDLE is already set");
  auto main = platform_.open_window("main");
  handles::set_main_window(main);
  EXPECT_DEATH(handles::set_main_window(main), "MAIN_WINDOW is already set");
}

// Keys held on the display outlive the process: a stop lets them go before it ends the program.
TEST_F(Handles, AStopRunsWhatMustBeUndoneFirst) {
  handles::set_before_stop([] { std::fputs("keys let go\n", stderr); });
  const std::vector<std::pair<const char*, std::function<void()>>> stops = {
      {"a failure the program cannot go on from",
       [] { handles::fatal("the window \"main\" does not exist"); }},
      {"a handle written twice",
       [this] {
         handles::set_app_handle(app_);
         handles::set_app_handle(app_);
       }},
  };
  for (const auto& [name, stop] : stops) {
    SCOPED_TRACE(name);
    EXPECT_DEATH(stop(), "keys let go");
  }

  // Once: the exit and a stop during it do not undo twice.
  int undone = 0;
  handles::set_before_stop([&undone] { ++undone; });
  handles::run_before_stop();
  handles::run_before_stop();
  EXPECT_EQ(undone, 1);
}

TEST_F(Handles, ClearedWhenTheApplicationEnds) {
  handles::set_app_handle(app_);
  handles::set_main_window(platform_.open_window("main"));
  handles::clear_handles();
  EXPECT_FALSE(handles::has_main_window());
  handles::set_app_handle(app_);  // a later application of the same process
  EXPECT_EQ(&handles::app_handle(), &app_);
}

// A module registers its listeners once per application run: again for a later application, also one
// built in the place of the one before, never twice for one run.
TEST(AppRegistration, FirstOncePerApplicationRun) {
  handles::AppRegistration registration;
  std::optional<fw::fake::FakePlatform> platform;
  std::optional<fw::App> app;  // one place for every run
  std::vector<std::string> seen;
  const auto enter = [&] {
    registration.enter([&](fw::App& entered, bool first) {
      EXPECT_EQ(&entered, &*app);
      seen.push_back(first ? "first" : "again");
    });
  };
  for (int run = 0; run < 2; ++run) {
    app.reset();
    platform.emplace();
    app.emplace(fw::fake::test_context(), *platform, fw::AppCallbacks{});
    handles::set_app_handle(*app);
    enter();
    enter();
    handles::clear_handles();
  }
  app.reset();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "again", "first", "again"}));
}

}  // namespace
