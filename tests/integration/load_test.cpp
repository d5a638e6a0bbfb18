// Loading installed integrations from hand-made folders: good packages, broken ones, unsafe namespaces,
// configuration files that are missing or broken, and the reload.
#include <algorithm>

#include "fixture.hpp"
#include "output_capture.hpp"
#include "rt/test_support.hpp"
#include "vortiq/integration/integration.hpp"
#include "vortiq/integration/registry/folders.hpp"
#include "vortiq/rt/runtime.hpp"

namespace vortiq::integration::testing {
namespace {

// Each test lays out integration folders through the helpers of the DataFolder fixture and then
// loads them, either one folder at a time for its record or error, or by a scan that fills the
// registry. Records, namespaces and a listing of the folder tree taken beforehand show what the
// load read and that it wrote nothing. The Listeners tests go on from a filled registry: they send
// page events and watch the answers. There the order matters: scan first, listen before emitting,
// and wait for the answer before checking, since answers come after the emit.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Dots are refused just when they are the whole name: "..a" passes, while "." and ".." do not. The
// two reserved names are compared with case, so "data" is refused and "Data" is accepted.
TEST(SafeNamespace, OnlyOnePlainFolderName) {
  // The name with a zero byte is built with its length of 3. From the bare literal the string
  // would end at the zero and become "a", which is an accepted name, and the case would test
  // nothing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"alpha", true}, {"A.b_c-9", true},
      {"..a", true},   {"", false},
      {".", false},    {"..", false},
      {"a/b", false},  {"a\\b", false},
      {"/abs", false}, {"installed", false},
      {"data", false}, {"Data", true},
      {"a b", false},  {std::string("a\0b", 3), false},
      {"ção", false},  {"C:x", false},
  };
  for (const auto& [ns, safe] : cases) EXPECT_EQ(reg::is_safe_namespace(ns), safe) << ns;
}

// A folder that cannot be loaded costs just itself: the scan still succeeds, prints nothing and
// keeps the good packages around it.
TEST_F(DataFolder, LoadsGoodFoldersAndSkipsTheRestSilently) {
  install_ns("alpha");
  install("beta-folder", manifest_text("beta"));  // keyed by its manifest, not its folder
  write_file(installed("broken") / "manifest.json", "{\"namespace\": \"broken\"");
  write_file(installed("wrong") / "manifest.json", "[1]");
  fs::create_directories(installed("empty"));
  write_file(installed("notes.txt"), "not a package");
  // From here on the folder names are plain and the manifests are complete. The refusal has to
  // come from the namespace inside the manifest, because that is what later becomes part of a
  // path.
  install("up", manifest_text(".."));
  install("shared", manifest_text("installed"));
  install("datafolder", manifest_text("data"));
  install("nested", manifest_text("a/b"));
  // Taken after the last folder is written, so that any difference found later was made by the
  // scan.
  const auto before = tree(integrations());

  ::vortiq::testing::capture_stdout();
  ::vortiq::testing::capture_stderr();
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "");
  EXPECT_EQ(::vortiq::testing::captured_stderr(), "");

  // Sorted first, because the test does not depend on the order in which the registry lists its
  // namespaces.
  EXPECT_EQ(sorted(registry->list_installed_namespaces()), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(tree(integrations()), before);  // no data folder, no backup, nothing outside
  EXPECT_FALSE(fs::exists(root_ / "a"));
  for (const char* refused : {"..", "installed", "data", "a/b"})
    EXPECT_FALSE(registry->find_integration(refused));
  const auto beta = registry->find_integration("beta");
  ASSERT_TRUE(beta);
  // Both paths are built from the manifest's namespace. The package lies in beta-folder, yet its
  // installed path ends in "beta", a folder that this test never makes.
  EXPECT_EQ(reg::installed_integration_dir(beta->manifest()), integrations() / "installed" / "beta");
  EXPECT_EQ(reg::integration_data_dir(*beta), integrations() / "data" / "beta");
}

// The kinds separate three situations: the manifest cannot be opened (os), its text stops in the
// middle of a value (unexpected_eof), or the text is all there but is not an acceptable manifest
// (invalid_data). An empty array, a missing field and text after the closing brace all belong to
// the last.
TEST_F(DataFolder, LoadErrorsTellTheirKind) {
  struct Case {
    const char* folder;
    const char* manifest;  // nullptr: no manifest.json
    reg::LoadError::Kind kind;
  };
  const Case cases[] = {
      {"none", nullptr, reg::LoadError::Kind::os},
      {"cut", "{\"namespace\": \"cut\", \"name\": ", reg::LoadError::Kind::unexpected_eof},
      {"array", "[]", reg::LoadError::Kind::invalid_data},
      {"missing", "{\"namespace\": \"missing\"}", reg::LoadError::Kind::invalid_data},
      {"trailing", "{} x", reg::LoadError::Kind::invalid_data},
  };
  for (const auto& c : cases) {
    fs::create_directories(installed(c.folder));
    if (c.manifest) write_file(installed(c.folder) / "manifest.json", c.manifest);
    auto loaded = reg::load_installed_integration(installed(c.folder));
    ASSERT_FALSE(loaded) << c.folder;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.folder << ": " << loaded.error().message;
  }
  // The folder stays the same in each round and just the namespace in its manifest changes, so the
  // error can be put down to the namespace. Such a name counts as invalid data, like a malformed
  // manifest.
  for (const char* ns : {"..", ".", "installed", "data", "a/b", "a\\b", ""}) {
    install("unsafe", manifest_text(ns));
    auto loaded = reg::load_installed_integration(installed("unsafe"));
    ASSERT_FALSE(loaded) << ns;
    EXPECT_EQ(loaded.error().kind, reg::LoadError::Kind::invalid_data) << ns;
  }
  // Neither the failed loads nor the refused namespace "data" may have made the data folder.
  EXPECT_FALSE(fs::exists(integrations() / "data"));
}

// A record loaded by itself has no node yet. Records taken from the registry after a scan do have
// one, which the reload tests further down rely on.
TEST_F(DataFolder, AFreshRecordIsStandbyWithDeployedUnknownAndNoNode) {
  install_ns("alpha");
  const auto record = load("alpha");
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(record.read_busy_state()));
  // The flag is an optional, so this checks that it is empty. An optional holding false would
  // count as true here and fail, and the JSON below accordingly says null rather than false.
  EXPECT_FALSE(record.read_status().deployed);
  EXPECT_FALSE(record.node_index());
  EXPECT_EQ(records::integration::integration_status_to_json_text(record.read_status()),
            R"({"busy":{"t":"Standby"},"deployed":null})");
}

TEST_F(DataFolder, ConfigurationFilesStandInAsDefaultsWithoutBeingTouched) {
  struct Case {
    const char* user;    // nullptr: no file
    const char* deploy;  // nullptr: no file
    json expected_user;
    bool deployed;
    std::size_t paths;
    std::optional<std::string> checked;
  };
  // The two files are judged apart, so a bad one does not spoil the other: in the second case the
  // array gives an empty user configuration while the deploy file still yields deployed. A deploy
  // file is taken whole or not at all. A missing managed_paths, a repeated key, trailing text or a
  // path that is not a string each bring back the defaults: not deployed, no paths, no version. An
  // unknown key such as "extra" is ignored.
  const Case cases[] = {
      {nullptr, nullptr, json::object(), false, 0, std::nullopt},
      {"[1, 2]", R"({"managed_paths": [], "deployed": true, "extra": 1})", json::object(), true, 0,
       std::nullopt},
      {R"({"b": {"y": 1, "x": [true]}, "a": null})",
       R"({"checked_version": "1.2", "managed_paths": ["C:\\x", "/y"], "deployed": false})",
       json::parse(R"({"a": null, "b": {"x": [true], "y": 1}})"), false, 2, "1.2"},
      {"{} {}", R"({"deployed": true})", json::object(), false, 0, std::nullopt},
      {"\"text\"", R"({"managed_paths": [], "deployed": true, "deployed": true})", json::object(), false, 0,
       std::nullopt},
      {"{", R"({"managed_paths": [], "deployed": true} x)", json::object(), false, 0, std::nullopt},
      {"{\"k\": 1}", R"({"checked_version": null, "managed_paths": [1], "deployed": true})", json{{"k", 1}},
       false, 0, std::nullopt},
      // The byte order mark an editor puts first is skipped in both files alike.
      {"\xEF\xBB\xBF{\"k\": 2}",
       "\xEF\xBB\xBF{\"checked_version\": \"3\", \"managed_paths\": [\"/a\"], \"deployed\": true}",
       json{{"k", 2}}, true, 1, "3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new namespace for each case, ns0, ns1 and so on, keeps the files of one case from being
    // read by the next.
    const std::string ns = "ns" + std::to_string(n++);
    install_ns(ns);
    if (c.user) write_file(data(ns) / "user_config.json", c.user);
    if (c.deploy) write_file(data(ns) / "deploy_config.json", c.deploy);
    // Taken once the case's own files exist, so a load that created a missing file or a backup of
    // a broken one would show up as a difference.
    const auto before = tree(integrations());
    const auto record = load(ns);
    EXPECT_EQ(record.user_config(), c.expected_user) << ns;
    const auto deploy = record.deploy_config();
    EXPECT_EQ(deploy.deployed, c.deployed) << ns;
    EXPECT_EQ(deploy.managed_paths.size(), c.paths) << ns;
    EXPECT_EQ(deploy.checked_version, c.checked) << ns;
    EXPECT_EQ(tree(integrations()), before) << ns;
    // Compares the content as well, so a broken file or a leading byte order mark must still be
    // there exactly as written.
    if (c.user) {
      EXPECT_EQ(read_file(data(ns) / "user_config.json"), c.user);
    }
  }
}

// A missing folder is an ordinary first start, not an error: the scan makes it and succeeds with
// nothing to list.
TEST_F(DataFolder, NoInstalledFolderIsCreatedAndGivesAnEmptyRegistry) {
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  EXPECT_TRUE(fs::is_directory(integrations() / "installed"));
  EXPECT_TRUE(registry->list_installed_namespaces().empty());
}

TEST_F(DataFolder, AnInstalledFolderThatCannotBeMadeFailsTheScan) {
  // A regular file under that name keeps the directory from being created. Unlike a bad package,
  // this fails the whole scan, since there is nothing to go through.
  write_file(integrations() / "installed", "a file in the way");
  EXPECT_FALSE(reg::load_installed_integrations(*registry));
  EXPECT_TRUE(registry->list_installed_namespaces().empty());
}

// The registry is keyed by namespace, so the two packages share one entry. Which of them it holds
// is left open here.
TEST_F(DataFolder, TwoFoldersWithOneNamespaceAreListedOnce) {
  install("first", manifest_text("same"));
  install("second", manifest_text("same"));
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  EXPECT_EQ(registry->list_installed_namespaces(), (std::vector<std::string>{"same"}));
}

class Listeners : public DataFolder {
 protected:
  // The DataFolder part is built before this body runs, so the app and the registry exist when the
  // listeners are attached, and each test body starts with them in place.
  Listeners() {
    register_registry_listeners(*app_, registry, std::make_shared<packages::PackageStoreState>());
  }
  void emit(std::string_view event, std::string_view payload) { main_->page().emit(event, payload).get(); }
  template <class Pred>
  void wait_for(Pred pred, const char* what) {
    // The events are flushed before each look at the condition. Without that, an answer already
    // sent might not have reached the recorded events, and the wait could run out.
    rt::testing::wait_until(
        [&] {
          app_->flush_events();
          return pred();
        },
        what);
  }
};

// The list arrives on this one channel both as the answer to a request and after a reload. The
// tests therefore count its events to tell which step sent one.
constexpr std::string_view kInstalled = "c::integrations::installed-integrations::post";

TEST_F(Listeners, ReloadPicksUpNewAndGoneFoldersAndEmitsTheList) {
  listen(kInstalled);
  install_ns("alpha");
  install_ns("beta");
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  // The folders change after the scan and before any request, so disk and registry now disagree:
  // gamma is on disk only, alpha in the registry only.
  fs::remove_all(installed("alpha"));
  install_ns("gamma");

  emit("integrations::reload::req", "\"x\"");  // not null: dropped
  emit("s::integrations::installed-integrations::get", "null");
  // The answer still names alpha and beta, which shows two things: a request reads the registry
  // and not the disk, and the reload with the wrong payload did not run.
  wait_for([&] { return events(kInstalled).size() == 1; }, "the installed list");
  EXPECT_EQ(sorted(events(kInstalled)[0].payload.get<std::vector<std::string>>()),
            (std::vector<std::string>{"alpha", "beta"}));

  emit("integrations::reload::req", "null");
  wait_for([&] { return events(kInstalled).size() == 2; }, "the list after the reload");
  EXPECT_EQ(sorted(events(kInstalled)[1].payload.get<std::vector<std::string>>()),
            (std::vector<std::string>{"beta", "gamma"}));
}

TEST_F(Listeners, AReloadThatCannotListInstalledLeavesTheRegistryEmptyAndSendsNoList) {
  install_ns("alpha");
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  fs::remove_all(integrations() / "installed");
  write_file(integrations() / "installed", "a file in the way");
  listen(kInstalled);
  ::vortiq::testing::capture_stderr();
  emit("integrations::reload::req", "null");
  // The request below has to wait for this. Sent earlier, it could be answered from the registry
  // while alpha was still in it.
  wait_for([&] { return registry->list_installed_namespaces().empty(); }, "the emptied registry");
  emit("s::integrations::installed-integrations::get", "null");  // the answer follows any reload list
  wait_for([&] { return !events(kInstalled).empty(); }, "the list");
  ::vortiq::testing::captured_stderr();
  // One event in all means that it is the answer to the request and that the failed reload sent no
  // list of its own.
  ASSERT_EQ(events(kInstalled).size(), 1u);
  EXPECT_EQ(events(kInstalled)[0].payload, json::array());
}

// A reload keeps every integration's node and status: a busy one keeps its record as it is (the running
// operation writes into it), an idle one is read again from its folder, its deployed flag unknown again.
TEST_F(Listeners, AReloadKeepsNodesAndBusyStatesAndRereadsIdleIntegrations) {
  install_ns("alpha");
  install_ns("beta");
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  // These records are kept from before the reload, to be compared with what the registry holds
  // afterwards.
  const auto alpha = *registry->find_integration("alpha");
  const auto beta = *registry->find_integration("beta");
  // While this handle is held, alpha stays busy. It is released further down on purpose, to let
  // the next scan read alpha again.
  auto handle = reg::acquire_execution_id();
  ASSERT_TRUE(registry->set_busy_state_in_graph(*handle, {reg::BusyOperation::Kind::Execute, "alpha"},
                                                *alpha.node_index()));
  // Gives beta a known flag first. Otherwise the later check that the flag is unknown would hold
  // even if the reload had never reset it.
  registry->refresh_deployed(beta);
  // Both manifests change on disk, so the dependencies tell afterwards which record was read
  // again: alpha must still have none, beta must name alpha.
  write_file(installed("alpha") / "manifest.json", manifest_text("alpha", {"beta"}));
  write_file(installed("beta") / "manifest.json", manifest_text("beta", {"alpha"}));

  const std::string busy = "c::integration::busy::alpha::post";
  app_->flush_events();  // the marking's own status is out before the page listens
  listen(busy);
  listen(kInstalled);
  emit("integrations::reload::req", "null");
  wait_for([&] { return events(kInstalled).size() == 1; }, "the reload");
  emit("s::integration::busy::get", "\"alpha\"");
  // Its deployed flag is unknown after the reload: the refresh sends the status, then the answer does. The
  // test waits for the answer, so that the request's task has ended before the fixture lets the handles go.
  wait_for([&] { return events(busy).size() == 2; }, "the refreshed status and the answer");
  // The busy state lists pairs of namespace and execution id, here the id of the handle held
  // above. The flag is false and no longer null because the refresh has worked it out.
  const auto executing = json::parse(R"({"busy":{"t":"Executing","c":[["alpha",")" +
                                     handle->id().to_string() + R"("]]},"deployed":false})");
  EXPECT_EQ(events(busy).back().payload, executing);

  const auto alpha_after = *registry->find_integration("alpha");
  EXPECT_TRUE(alpha_after.same_record(alpha));
  EXPECT_TRUE(alpha_after.manifest().dependencies.empty());  // read again once it is idle
  const auto beta_after = *registry->find_integration("beta");
  // Beta gets a new record that is tied to the old one's status and node, so holders of the old
  // record still see the same state.
  EXPECT_FALSE(beta_after.same_record(beta));
  EXPECT_TRUE(beta_after.shares_status_with(beta));
  EXPECT_EQ(beta_after.node_index(), beta.node_index());
  EXPECT_EQ(beta_after.manifest().dependencies, (std::set<std::string>{"alpha"}));
  EXPECT_FALSE(beta_after.read_status().deployed.has_value());

  // Releasing the handle ends the operation and puts alpha back to Standby. Only then does the
  // following scan replace its record, and the dependency on beta appears while the node stays the
  // same.
  handle.reset();
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(alpha_after.read_busy_state()));
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  EXPECT_EQ(registry->find_integration("alpha")->manifest().dependencies, (std::set<std::string>{"beta"}));
  EXPECT_EQ(registry->find_integration("alpha")->node_index(), alpha.node_index());
}

TEST_F(Listeners, BusyRequestWorksOutAnUnknownFlagThroughTheLibrariesFirst) {
  install_ns("l1");
  install_ns("l2");
  install_ns("x", {"l1", "l2"});
  // The file of x itself claims that it is deployed. The false expected below therefore comes from
  // its libraries, which have no deploy file.
  write_file(data("x") / "deploy_config.json", R"({"managed_paths": [], "deployed": true})");
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  for (const char* ns : {"l1", "l2", "x"}) listen("c::integration::busy::" + std::string(ns) + "::post");
  emit("s::integration::busy::get", "\"x\"");
  // Two statuses are due for x, one from the refresh and one as the answer. Each library sends a
  // single one, because it was refreshed but not asked for.
  wait_for([&] { return events("c::integration::busy::x::post").size() == 2; }, "x's statuses");
  const json not_deployed = json::parse(R"({"busy":{"t":"Standby"},"deployed":false})");
  for (const char* ns : {"l1", "l2"}) {
    const auto sent = events("c::integration::busy::" + std::string(ns) + "::post");
    ASSERT_EQ(sent.size(), 1u) << ns;
    EXPECT_EQ(sent[0].payload, not_deployed);
  }
  for (const auto& e : events("c::integration::busy::x::post")) EXPECT_EQ(e.payload, not_deployed);
  // Known now: a second request only sends the status.
  emit("s::integration::busy::get", "\"x\"");
  wait_for([&] { return events("c::integration::busy::x::post").size() == 3; }, "x's third status");
  // The count for l1 has not moved, so the known flag of x was used without going through the
  // libraries again.
  EXPECT_EQ(events("c::integration::busy::l1::post").size(), 1u);
}

// With no integration to report on, the page gets an error notification in place of a status.
TEST_F(Listeners, BusyRequestForAnUnknownNamespaceNotifies) {
  listen("notification::notify");
  emit("s::integration::busy::get", "\"nobody\"");
  wait_for([&] { return !events("notification::notify").empty(); }, "the notification");
  EXPECT_EQ(events("notification::notify")[0].payload,
            json::parse(R"(["integração nao encontrada", {"type": "error"}])"));
}

}  // namespace
}  // namespace vortiq::integration::testing
