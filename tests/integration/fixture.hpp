// A temporary data folder with hand-made installed integrations, a fake application as APP_HANDLE whose
// window "main" records the events it listens for, and a fresh registry.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/integration/registry/registry.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

namespace vortiq::integration::testing {

namespace fs = std::filesystem;
namespace fake = platform::framework::fake;
namespace reg = registry;
using nlohmann::json;

// Gives a test its own data folder on disk, an application over a fake platform, and an empty
// registry to fill. A test writes a manifest with install, reads it into a record with load, or
// does both and registers the result with add. Events reach the fake window's page, where events
// returns them parsed and raw_payloads returns them as sent. The helpers share one root folder,
// which goes away with the fixture.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  // Opening a file for writing does not create its folders, so they are made first; this lets a
  // test write into a data folder that is not there yet.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a complete manifest, so a test spells out just the lists it cares about. The client
// version is null, and the display name differs from the namespace, which keeps the two from being
// confused.
inline std::string manifest_text(std::string_view ns, std::vector<std::string> dependencies = {},
                                 std::vector<std::string> optional = {},
                                 std::vector<std::string> flags = {}) {
  json m = {{"namespace", ns}, {"name", "Nome " + std::string(ns)}, {"description", "d"},
            {"version", 3},    {"dependencies", dependencies},      {"optional_dependencies", optional},
            {"flags", flags},  {"client_version", nullptr}};
  return m.dump(2);
}

// Every file and folder under `root`, relative, for "nothing else was written" checks.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  // A missing root counts as empty; the iterator would throw on it.
  if (!fs::exists(root)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(entry.path(), root).string());
  return out;
}

// Construction and teardown mirror each other: the handles point at the application, so they are
// set after it exists and cleared before it is destroyed.
class DataFolder : public ::testing::Test {
 protected:
  // The process id and the test name keep test processes running side by side out of each other's
  // folders. What an earlier run left under the same name is removed first.
  explicit DataFolder(platform::framework::AppCallbacks callbacks = {})
      : root_(fs::temp_directory_path() / ("vortiq-integrations-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("VORTIQ_DATA_DIR", root_.c_str(), 1);
    app_.emplace(fake::test_context(), platform_, std::move(callbacks));
    hub::handles::set_app_handle(*app_);
    main_ = platform_.open_window("main");
  }
  ~DataFolder() override {
    // Pending deliveries are finished while the window and the application still exist; the folder
    // is deleted last, when nothing can write to it.
    app_->flush_events();
    hub::handles::clear_handles();
    app_.reset();
    fs::remove_all(root_);
  }

  fs::path integrations() const { return root_ / "integrations"; }
  fs::path installed(std::string_view folder) const { return integrations() / "installed" / folder; }
  fs::path data(std::string_view ns) const { return integrations() / "data" / ns; }

  // An installed package folder named `folder` holding the manifest text.
  void install(std::string_view folder, const std::string& manifest) {
    write_file(installed(folder) / "manifest.json", manifest);
  }
  // Uses the namespace as the folder name too, so installed(ns) and data(ns) belong to the same
  // integration.
  void install_ns(std::string_view ns, std::vector<std::string> dependencies = {},
                  std::vector<std::string> flags = {}) {
    install(ns, manifest_text(ns, std::move(dependencies), {}, std::move(flags)));
  }

  // A record registered the way a load does it.
  reg::Integration load(std::string_view folder) {
    auto loaded = reg::load_installed_integration(installed(folder));
    EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error().message);
    return std::move(*loaded);
  }
  // The order matters: load reads the manifest from disk, and rebuild_dependency_graph then puts
  // the record into the registry and gives it the node index that marking needs.
  reg::Integration add(std::string_view ns, std::vector<std::string> dependencies = {},
                       std::vector<std::string> optional = {}) {
    install(ns, manifest_text(ns, std::move(dependencies), std::move(optional)));
    auto record = load(ns);
    registry->rebuild_dependency_graph(record);
    return record;
  }

  void listen(std::string_view event) { main_->page().listen(event).get(); }
  // The events delivered to the page so far, named `event`, in order.
  std::vector<fake::PageEvent> events(std::string_view event) {
    // Deliveries may still be queued, so they are flushed before reading; without this a count
    // could miss the latest event.
    app_->flush_events();
    std::vector<fake::PageEvent> out;
    for (auto& e : main_->page().received()) {
      if (e.event == event) out.push_back(std::move(e));
    }
    return out;
  }
  // The raw bridge texts of the deliveries of `event` (to see member order).
  std::vector<std::string> raw_payloads(std::string_view event) {
    // Parsing serves just to pick the messages. The text is then cut from the original, because a
    // parsed object would print its members sorted and hide the order under test.
    app_->flush_events();
    std::vector<std::string> out;
    for (const auto& message : main_->page().messages()) {
      const auto parsed = json::parse(message);
      if (parsed.value("kind", "") != "event" || parsed.value("event", "") != event) continue;
      const std::string key = "\"payload\":";
      const auto at = message.find(key);
      // Searched from the end, since the payload may contain the same characters. From
      // ..."payload":{"a":1},"handlers":... the cut keeps {"a":1}, which relies on the handlers
      // following the payload directly.
      const auto handlers = message.rfind(",\"handlers\"");
      out.push_back(message.substr(at + key.size(), handlers - at - key.size()));
    }
    return out;
  }

  const fs::path root_;
  // Declared before the application built on it, so it is destroyed after it.
  fake::FakePlatform platform_;
  std::optional<platform::framework::App> app_;
  std::shared_ptr<fake::FakeWindow> main_;
  // Created before the constructor body runs, that is, before the data folder is set. It gets its
  // records later through add or a load, and a test may swap in a new one.
  std::shared_ptr<reg::IntegrationRegistry> registry = reg::IntegrationRegistry::create();
};

}  // namespace vortiq::integration::testing
