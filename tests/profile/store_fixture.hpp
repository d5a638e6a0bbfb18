// A profile store built from a real data folder in a temporary folder, with its own asset store, and the
// main window's page listening to what the profile events send.
#pragma once

#include "support.hpp"
#include "world.hpp"

#include "vortiq/assets/store.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/profile/profiles.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace vortiq::testing {

namespace fs = std::filesystem;
using json::Uuid;

inline std::string quoted(const Uuid& id) {
  return '"' + id.to_string() + '"';
}

inline assets::AssetManager asset_manager_in(const fs::path& folder) {
  fs::create_directories(folder);
  assets::AssetManager manager;
  manager.assets_folder = folder;
  return manager;
}

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    world();
    reset();
    listen({"c::profiles::profile-list::post", "c::profiles::current::post", "notification::notify"});
    mark_ = page().received().size();
  }
  ~StoreFixture() override {
    store.reset();
    assets.reset();
    ::unsetenv("TMPDIR");
  }

  // A fresh data folder with an empty asset store, for the next case of a table.
  void reset() {
    store.reset();
    assets.reset();
    data = std::make_unique<TempFolder>();
    // Temporary folders of the operations land here, where the test can see what is left.
    fs::create_directories(temp());
    ::setenv("TMPDIR", temp().c_str(), 1);
    assets = std::make_unique<assets::ScopedAssetStore>(asset_manager_in(asset_folder()));
  }
  const fs::path& root() const { return data->path(); }

  fs::path profiles() const { return root() / "profiles"; }
  fs::path temp() const { return root() / "tmp"; }
  fs::path asset_folder() const { return root() / "assets"; }

  void add_profile(const Uuid& id, const std::string& name) {
    write_text(profiles() / id.to_string() / "config.json",
               R"({"version":"2.1.0","name":")" + name + R"(","description":"","id":)" + quoted(id) + "}");
  }
  void list_file(const Uuid& current, const std::vector<Uuid>& items) {
    std::string text = R"({"current":)" + quoted(current) + R"(,"items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + quoted(items[i]);
    write_text(profiles() / "config.json", text + "]}");
  }
  void build() {
    auto built = profile::profile_store_build(profiles());
    ASSERT_TRUE(built) << built.error();
    store = std::move(*built);
  }
  // Profiles with these ids and names "p0", "p1", ... listed in this order, the first current.
  void build_with(const std::vector<Uuid>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) add_profile(ids[i], "p" + std::to_string(i));
    list_file(ids.front(), ids);
    build();
  }

  std::vector<Uuid> items() const {
    std::shared_lock lock(store->items->lock);
    return store->items->ids.ids();
  }
  Uuid current() const {
    std::shared_lock lock(store->current->lock);
    return store->current->profile.id;
  }
  // The list file as written: {current, items}.
  std::pair<Uuid, std::vector<Uuid>> list_written() const {
    auto v = json::parse_value(read_text(profiles() / "config.json"));
    EXPECT_TRUE(v);
    std::vector<Uuid> ids;
    for (const auto& id : (*v)["items"]) ids.push_back(*Uuid::parse(id.get<std::string>()));
    return {*Uuid::parse((*v)["current"].get<std::string>()), ids};
  }

  static platform::framework::fake::FakePage& page() { return world().main->page(); }
  static void listen(const std::vector<std::string>& names) {
    static std::mutex guard;
    static std::set<std::string> listening;
    std::lock_guard lock(guard);
    for (const auto& name : names)
      if (listening.insert(name).second) page().listen(name).get();
  }
  // Payloads of the events of that name the page received since the test began (or the last take).
  std::vector<nlohmann::json> sent(std::string_view name) {
    world().app.flush_events();
    std::vector<nlohmann::json> payloads;
    const auto received = page().received();
    for (std::size_t i = mark_; i < received.size(); ++i)
      if (received[i].event == name) payloads.push_back(received[i].payload);
    return payloads;
  }
  // Forgets what was received so far.
  void take() {
    world().app.flush_events();
    mark_ = page().received().size();
  }
  static nlohmann::json id_list(const std::vector<Uuid>& ids) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& id : ids) list.push_back(id.to_string());
    return list;
  }
  // What is left in the temporary folder (the operations' folders should all be gone).
  std::vector<std::string> temp_left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::unique_ptr<TempFolder> data;
  std::unique_ptr<assets::ScopedAssetStore> assets;
  std::unique_ptr<profile::ProfileStore> store;

 private:
  std::size_t mark_ = 0;
};

}  // namespace vortiq::testing
