// Updates from the store end to end: the new version in place with its backup, the clean-up of the old
// version's libraries, the final deploy, and the undo of an update that fails half-way.
#include "operations_fixture.hpp"
#include "output_capture.hpp"

namespace vortiq::integration::testing {
namespace {

using Update = Operations;

// Works on a live package folder and on a backup folder alike, so one helper checks both sides of
// a replacement. A manifest without a numeric version makes the get throw, which fails the test
// instead of yielding 0.
std::uint64_t installed_version(const fs::path& folder) {
  return json::parse(read_file(folder / "manifest.json"))["version"].get<std::uint64_t>();
}

// Version 2 of x lists no dependencies, so all three libraries lose x as a user at once. Just
// old-lib goes: it is marked "dependency" and nothing else needs it. shared-lib is still needed by
// y, and own lacks the mark.
TEST_F(Update, ReplacesThePackageRemovesTheLibraryItDroppedAndDeploys) {
  put(logging_package("old-lib", 1, {}, {"dependency"}));
  put(logging_package("shared-lib", 1, {}, {"dependency"}));
  put(logging_package("own", 1));  // a dependency the user installed: never taken away
  put(logging_package("x", 1, {"old-lib", "shared-lib", "own"}));
  put(logging_package("y", 1, {"shared-lib"}));
  // Written before the update, so finding it in the registry afterwards shows that the user's
  // settings outlive the replaced package.
  write_file(data("x") / "user_config.json", R"({"kept": true})");
  auto x2 = logging_package("x", 2);
  x2.scripts["deploy.lua"] = log_line("x2 deploy");
  StoreStandIn stand_in({{"x", offer_of(x2)}});
  listen(busy_name("x"));

  ::vortiq::testing::capture_stdout();
  // The payload is JSON text, so the name carries its own quotes.
  emit("integration::update::post", "\"x\"");
  wait_for([&] { return log().find("x2 deploy") != std::string::npos; }, "the final deploy");
  // The deploy script logs before the operation has let go of x. Without this second wait the
  // checks below could run while the update is still finishing.
  wait_for([&] { return !busy_states("x").empty() && busy_states("x").back() == "Standby"; }, "the release");
  ::vortiq::testing::captured_stdout();

  // The whole log is compared, so the order counts as well, and an uninstall line from x, own or
  // shared-lib would fail the test.
  EXPECT_EQ(log(), "old-lib uninstall\nx2 deploy\n");
  EXPECT_EQ(installed_version(installed("x")), 2u);
  EXPECT_EQ(installed_version(integrations() / "x"), 1u);  // the backup stays after success
  EXPECT_FALSE(registry->find_integration("old-lib").has_value());
  for (const char* ns : {"shared-lib", "own", "y"})
    EXPECT_TRUE(registry->find_integration(ns).has_value()) << ns;
  EXPECT_EQ(registry->find_integration("x")->user_config(), json::parse(R"({"kept": true})"));
  EXPECT_EQ(json::parse(read_file(data("x") / "deploy_config.json"))["deployed"], true);
  const auto states = busy_states("x");
  EXPECT_NE(std::find(states.begin(), states.end(), "Updating"), states.end());
  EXPECT_NE(std::find(states.begin(), states.end(), "Deploying"), states.end());
  EXPECT_TRUE(notifications().empty());
}

// The update replaces lib first and then fails on x, so the undo has a finished replacement to
// take back as well as the failed one.
TEST_F(Update, AnUpdateThatFailsHalfWayRestoresEveryReplacedPackage) {
  const auto lib = put(logging_package("lib", 1, {}, {"dependency"}));
  write_file(data("lib") / "deploy_config.json",
             R"({"checked_version": "1", "managed_paths": [], "deployed": true})");
  // The deploy state is now both on disk and in the record, so the undo can be checked on either
  // side.
  lib.set_deploy_config(reg::read_deploy_config_file(data("lib") / "deploy_config.json"));
  const auto x = put(logging_package("x", 1, {"lib"}));
  auto offers = std::map<std::string, StoreStandIn::Offer>{
      {"lib", offer_of(logging_package("lib", 2, {}, {"dependency"}))},
      {"x", offer_of(logging_package("x", 2, {"lib"}))}};
  // The offer is still for x, but the archive holds a package with another name. The download
  // succeeds and the failure comes at the install.
  offers["x"].zip = logging_package("impostor", 2).zip();  // the second package fails to install
  StoreStandIn stand_in(offers);
  listen(busy_name("x"));

  ::vortiq::testing::capture_stdout();
  emit("integration::update::post", "\"x\"");
  wait_for(
      [&] {
        // The first element of a notification is its message. Looking for the wrong package's name
        // tells this failure from any other notice.
        for (const auto& n : notifications()) {
          if (n[0].get<std::string>().find("\"impostor\"") != std::string::npos) return true;
        }
        return false;
      },
      "the failure");
  ::vortiq::testing::captured_stdout();

  // Both archives were fetched, so the failure is not a download that went wrong.
  EXPECT_EQ(stand_in.downloads(), 2u);
  EXPECT_EQ(installed_version(installed("lib")), 1u);
  EXPECT_EQ(installed_version(installed("x")), 1u);
  EXPECT_FALSE(fs::exists(integrations() / "lib"));  // the backups went back into place
  EXPECT_FALSE(fs::exists(installed("impostor")));
  // The handles were taken before the update. They must still match what the registry returns, so
  // code that holds one keeps working after an undo.
  EXPECT_TRUE(registry->find_integration("lib")->same_record(lib));
  EXPECT_TRUE(registry->find_integration("x")->same_record(x));
  EXPECT_EQ(json::parse(read_file(data("lib") / "deploy_config.json")),
            json::parse(R"({"checked_version": "1", "managed_paths": [], "deployed": true})"));
  const auto edges = registry->edges();
  EXPECT_NE(std::find(edges.begin(), edges.end(), reg::EdgeView{"x", "lib", reg::EdgeKind::DependsOn}),
            edges.end());
  // Nothing waits for the release here, so x must be back in Standby by the time the failure is
  // notified.
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(x.read_busy_state()));
  EXPECT_EQ(busy_states("x").back(), "Standby");
  EXPECT_EQ(log(), "");  // neither an uninstall nor a deploy ran
}

TEST_F(Update, AStoreThatCannotBeReachedLeavesEverythingAsItWas) {
  put(logging_package("x", 1));
  ::setenv("VORTIQ_SERVICE_API_URL", "http://127.0.0.1:9", 1);  // nothing listens on the discard port
  listen(busy_name("x"));
  emit("integration::update::post", "\"x\"");
  // Waiting here keeps the address override set until the failure is reported; the variable is
  // removed after that.
  const auto told = wait_notifications(1);
  ::unsetenv("VORTIQ_SERVICE_API_URL");
  EXPECT_EQ(told[0][1], json({{"type", "error"}}));
  // The full list is compared: x is marked once and released once, with no deploy state in
  // between.
  EXPECT_EQ(busy_states("x"), (std::vector<std::string>{"Updating", "Standby"}));
  EXPECT_EQ(installed_version(installed("x")), 1u);
  EXPECT_TRUE(events("c::integrations::installed-integrations::post").empty());
}

}  // namespace
}  // namespace vortiq::integration::testing
