// Uninstall requests: the dependency rules, the notifications and what stays on disk.
#include "vortiq/integration/lifecycle/lifecycle.hpp"
#include "operations_fixture.hpp"

namespace vortiq::integration::testing {
namespace {

using Uninstall = Operations;

// Second element of a notification's [text, {"type": ...}] pair; the tests compare the whole pair.
const json kSuccess = {{"type", "success"}};

// Each row installs its packages, sends one uninstall request, then checks the registry list, the
// notifications, the script log and the disk. The rows fix the rule: a package flagged
// "dependency" goes once no remaining package needs it, and this repeats down a chain. Removing x
// takes d and then e, with scripts run in the order x, d, e. An unflagged d stays, as does a d
// that y still needs, and a direct request for a d that x needs is refused.
TEST_F(Uninstall, RemovesWhatNothingNeedsAndKeepsTheRest) {
  struct Case {
    std::string name;
    std::vector<Package> packages;
    std::string request;              // the uninstall payload
    std::set<std::string> remaining;  // installed afterwards
    std::vector<json> told;           // the notifications
    std::string log;                  // uninstall scripts run, in order
  };
  const json referenced = json::array({std::string(lifecycle::kUninstallReferenced), {{"type", "error"}}});
  const Case cases[] = {
      {"alone",
       {logging_package("x")},
       R"(["x", true])",
       {},
       {json::array({"Sucesso ao desinstalar x", kSuccess})},
       "x uninstall\n"},
      {"library goes after it",
       {logging_package("d", 1, {}, {"dependency"}), logging_package("x", 1, {"d"})},
       R"(["x", true])",
       {},
       {json::array({"Sucesso ao desinstalar x", kSuccess})},
       "x uninstall\nd uninstall\n"},
      {"chain of libraries",
       {logging_package("e", 1, {}, {"dependency"}), logging_package("d", 1, {"e"}, {"dependency"}),
        logging_package("x", 1, {"d"})},
       R"(["x", true])",
       {},
       {json::array({"Sucesso ao desinstalar x", kSuccess})},
       "x uninstall\nd uninstall\ne uninstall\n"},
      {"a dependency without the flag stays",
       {logging_package("d"), logging_package("x", 1, {"d"})},
       R"(["x", true])",
       {"d"},
       {json::array({"Sucesso ao desinstalar x", kSuccess})},
       "x uninstall\n"},
      {"a library another still needs stays",
       {logging_package("d", 1, {}, {"dependency"}), logging_package("x", 1, {"d"}),
        logging_package("y", 1, {"d"})},
       R"(["x", true])",
       {"d", "y"},
       {json::array({"Sucesso ao desinstalar x", kSuccess})},
       "x uninstall\n"},
      {"referenced by another",
       {logging_package("d"), logging_package("x", 1, {"d"})},
       R"(["d", true])",
       {"d", "x"},
       {referenced},
       ""},
  };
  // Registered once for the whole table, so recorded statuses pile up from one case to the next.
  for (const char* ns : {"x", "d", "e", "y"}) listen(busy_name(ns));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    // start_afresh resets the registry, the folders and the log but not the recorded events, so
    // each case counts from these baselines.
    const std::size_t lists_before = events("c::integrations::installed-integrations::post").size();
    const std::size_t told_before = notifications().size();
    std::map<std::string, std::size_t> statuses_before;
    for (const auto& ns : c.remaining) statuses_before[ns] = busy_states(ns).size();
    for (const auto& p : c.packages) {
      put(p);
      // Gives every package a data folder, so that the check at the end of the case can tell a
      // deleted folder from one that never existed.
      write_file(data(p.manifest["namespace"].get<std::string>()) / "user_config.json", "{}");
    }
    emit("integration::uninstall::req", c.request);
    // The list is sent for a refused request too, so this wait suits every row.
    wait_for([&] { return events("c::integrations::installed-integrations::post").size() > lists_before; },
             "the installed list");
    const auto listed = events("c::integrations::installed-integrations::post");
    // Exactly one list per request, even when a chain of libraries goes with it.
    ASSERT_EQ(listed.size(), lists_before + 1);
    const auto names = listed.back().payload.get<std::vector<std::string>>();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), c.remaining);
    wait_for([&] { return notifications().size() >= told_before + c.told.size(); }, "the notifications");
    const auto all = notifications();
    // Comparing the whole tail, not just its last entry, also catches a surplus notification that
    // has already arrived.
    EXPECT_EQ(std::vector<json>(all.begin() + told_before, all.end()), c.told);
    // What stays and was marked goes back to standby after the list: the request's task has ended once it
    // has, and nothing of it runs into the next case or past the fixture.
    for (const auto& ns : c.remaining) {
      wait_for(
          [&] {
            const auto statuses = busy_states(ns);
            // An unchanged count means the package was never marked. Testing that first also keeps
            // back() off an empty vector.
            return statuses.size() == statuses_before[ns] || statuses.back() == "Standby";
          },
          "the statuses of what stays");
    }
    // Empty for the refused request: no script ran to create the file again.
    EXPECT_EQ(log(), c.log);
    for (const auto& p : c.packages) {
      const std::string ns = p.manifest["namespace"];
      const bool stays = c.remaining.contains(ns);
      EXPECT_EQ(fs::exists(installed(ns)), stays) << ns;
      EXPECT_EQ(fs::exists(data(ns)), stays) << ns;  // removed with delete_data true
    }
  }
}

// The library's failure does not undo the removal of x: the warning comes first, then the success
// for x, and d stays registered and on disk.
TEST_F(Uninstall, AFailingLibraryScriptWarnsOnceAndKeepsTheLibrary) {
  auto d = logging_package("d", 1, {}, {"dependency"});
  d.scripts["uninstall.lua"] = "error('still in use')";
  put(d);
  put(logging_package("x", 1, {"d"}));
  emit("integration::uninstall::req", R"(["x", false])");
  const auto told = wait_notifications(2);
  // Stops the test here on a wrong count, before the entries are indexed.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0][1], json({{"type", "warning"}}));
  // Searches within the text because a script error carries more than its message.
  EXPECT_NE(told[0][0].get<std::string>().find("still in use"), std::string::npos);
  EXPECT_EQ(told[1], json::array({"Sucesso ao desinstalar x", kSuccess}));
  EXPECT_EQ(registry->list_installed_namespaces(), std::vector<std::string>{"d"});
  EXPECT_TRUE(fs::exists(installed("d")));
  EXPECT_FALSE(fs::exists(installed("x")));
}

// The first half passes delete_data as false and expects the data file unchanged; the second
// passes true, yet a script that cannot be read stops the removal before anything goes.
TEST_F(Uninstall, KeepsTheDataFolderUnlessAskedAndAFailingScriptRemovesNothing) {
  put(logging_package("keep"));
  write_file(data("keep") / "user_config.json", R"({"a": 1})");
  emit("integration::uninstall::req", R"(["keep", false])");
  wait_notifications(1);
  EXPECT_FALSE(fs::exists(installed("keep")));
  EXPECT_EQ(read_file(data("keep") / "user_config.json"), R"({"a": 1})");

  auto stuck = logging_package("stuck");
  // put then writes no uninstall.lua, so the failure comes from reading the script, not from
  // running it.
  stuck.scripts.erase("uninstall.lua");
  put(stuck);
  // Must come before the request, or the Uninstalling status could be missed.
  listen(busy_name("stuck"));
  emit("integration::uninstall::req", R"(["stuck", true])");
  // Two, because the notification for "keep" is still counted; the one for "stuck" is told[1].
  const auto told = wait_notifications(2);
  // The request ends after the warning: its handle's release is the last thing it sends.
  wait_for(
      [&] {
        // Matches the full sequence, so an extra status would make the wait fail.
        return busy_states("stuck") == std::vector<std::string>{"Uninstalling", "Standby"};
      },
      "the release");
  EXPECT_EQ(told[1], json::array({"Erro ao ler: uninstall.lua", {{"type", "warning"}}}));
  EXPECT_TRUE(fs::exists(installed("stuck")));
  EXPECT_TRUE(registry->find_integration("stuck").has_value());
}

}  // namespace
}  // namespace vortiq::integration::testing
