// Start-up of the profile store from a real data folder: which profiles load, in what order, which one is
// current, and what the list file says afterwards; and switching the current profile.
#include "output_capture.hpp"
#include "vortiq/profile/profiles.hpp"

#include "support.hpp"
#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"
#include "vortiq/profile/current.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/servers/start/local_servers.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/store/store.hpp"
#include "world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

namespace fs = std::filesystem;
namespace fake = vortiq::platform::framework::fake;
using vortiq::json::Uuid;
using vortiq::profile::ProfileStore;
using vortiq::testing::read_text;
using vortiq::testing::TempFolder;
using vortiq::testing::write_text;

const Uuid A = *Uuid::parse("a0000000-0000-4000-8000-000000000000");
const Uuid B = *Uuid::parse("b0000000-0000-4000-8000-000000000000");
const Uuid C = *Uuid::parse("c0000000-0000-4000-8000-000000000000");
const Uuid D = *Uuid::parse("d0000000-0000-4000-8000-000000000000");

std::string quoted(const Uuid& id) {
  return '"' + id.to_string() + '"';
}

using vortiq::testing::world;

class StartUp : public testing::Test {
 protected:
  StartUp() { world(); }

  fs::path profiles() const { return data.path() / "profiles"; }
  void profile_folder(const Uuid& id, const std::string& name) {
    write_text(profiles() / ("folder-of-" + name) / "config.json",
               R"({"version":"2.1.0","name":")" + name + R"(","description":"","id":)" + quoted(id) + "}");
  }
  void list_file(const std::string& text) { write_text(profiles() / "config.json", text); }

  std::unique_ptr<ProfileStore> build() {
    auto store = vortiq::profile::profile_store_build(profiles());
    EXPECT_TRUE(store) << (store ? "" : store.error());
    return store ? std::move(*store) : nullptr;
  }
  static std::vector<Uuid> items(const ProfileStore& s) { return s.items->ids.ids(); }
  static Uuid current(const ProfileStore& s) { return s.current->profile.id; }
  // The list file as written: {current, items}.
  std::pair<Uuid, std::vector<Uuid>> written() {
    auto v = vortiq::json::parse_value(read_text(profiles() / "config.json"));
    EXPECT_TRUE(v);
    std::vector<Uuid> ids;
    for (const auto& id : (*v)["items"]) ids.push_back(*Uuid::parse(id.get<std::string>()));
    return {*Uuid::parse((*v)["current"].get<std::string>()), ids};
  }

  TempFolder data;
  vortiq::assets::ScopedAssetStore assets;
};

TEST_F(StartUp, FirstStartMakesOneNewProfileThatIsListedAndCurrent) {
  write_text(profiles() / "notes.txt", "a plain file is no profile");
  auto store = build();
  ASSERT_TRUE(store);
  ASSERT_EQ(items(*store).size(), 1u);
  EXPECT_EQ(current(*store), items(*store)[0]);
  EXPECT_EQ(store->current->profile.name->get(), "New Profile");
  EXPECT_TRUE(fs::exists(profiles() / current(*store).to_string() / "config.json"));
  EXPECT_EQ(written(), std::make_pair(current(*store), items(*store)));
  EXPECT_TRUE(fs::exists(profiles() / "notes.txt"));
  const std::string file = read_text(profiles() / "config.json");
  EXPECT_EQ(file.rfind("{\n  \"current\": ", 0), 0u);
  EXPECT_NE(file.back(), '\n');
}

TEST_F(StartUp, ListedProfilesThatLoadKeepTheirOrderAndUnlistedOnesFollow) {
  write_text(profiles() / "folder-of-a" / "config.json",
             R"({"name":"a","description":"","id":)");  // truncated
  profile_folder(B, "b");
  profile_folder(C, "c");
  profile_folder(D, "d");
  list_file(R"({"current":)" + quoted(A) + R"(,"items":[)" + quoted(A) + "," + quoted(C) + "," + quoted(B) +
            R"(],"extra":1})");
  auto store = build();
  ASSERT_TRUE(store);
  EXPECT_EQ(items(*store), (std::vector<Uuid>{C, B, D}));
  EXPECT_EQ(current(*store), C) << "a current that does not load gives way to the first listed";
  EXPECT_EQ(written(), std::make_pair(C, std::vector<Uuid>{C, B, D}));
  EXPECT_TRUE(assets.store().read([](const auto& m) { return m.keep_unreferenced.has_value(); }))
      << "a profile that did not load keeps every asset this run";
  EXPECT_EQ(read_text(profiles() / "folder-of-a" / "config.json.bak"),
            R"({"name":"a","description":"","id":)")
      << "the broken file is kept aside, whole";
}

TEST_F(StartUp, AListedCurrentThatLoadsStaysCurrentWhereverItIsListed) {
  profile_folder(B, "b");
  // Left by saves a crash cut short; other files of a profile folder stay.
  write_text(profiles() / "folder-of-b" / ".config.json.tmp-0123456789ab", "{\"name\":");
  write_text(profiles() / ".config.json.tmp-ba9876543210", "{");
  write_text(profiles() / "folder-of-b" / "notes.txt", "kept");
  profile_folder(C, "c");
  list_file(R"({"current":)" + quoted(C) + R"(,"items":[)" + quoted(B) + "," + quoted(C) + "]}");
  auto store = build();
  ASSERT_TRUE(store);
  EXPECT_EQ(items(*store), (std::vector<Uuid>{B, C}));
  EXPECT_EQ(current(*store), C);
  EXPECT_FALSE(fs::exists(profiles() / "folder-of-b" / ".config.json.tmp-0123456789ab"));
  EXPECT_FALSE(fs::exists(profiles() / ".config.json.tmp-ba9876543210"));
  EXPECT_TRUE(fs::exists(profiles() / "folder-of-b" / "notes.txt"));
  EXPECT_FALSE(assets.store().read([](const auto& m) { return m.keep_unreferenced.has_value(); }));
  auto actions = vortiq::actions::actions::actions_current();
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->shares_list_with(store->current->profile.actions))
      << "the action store works on the current profile's own collection";
}

std::string profile_text(const Uuid& id, const std::string& name, const std::string& description = "") {
  return R"({"version":"2.1.0","name":")" + name + R"(","description":")" + description + R"(","id":)" +
         quoted(id) + "}";
}

// Folders holding one profile id, as a duplicate or an import cut short used to leave them: the one named
// by the id is where the profile's saves go, so it is the one loaded, whatever the listing order; the others
// stay as they were and are named on standard error.
TEST_F(StartUp, OfFoldersHoldingOneIdTheOneItsSavesGoToIsLoaded) {
  const std::vector<std::string> copies = {"0-copy", "5-copy", "copy", "f-copy", "zz-copy"};
  for (const auto& name : copies) write_text(profiles() / name / "config.json", profile_text(A, "stale"));
  write_text(profiles() / A.to_string() / "config.json", profile_text(A, "own"));
  profile_folder(B, "b");
  vortiq::testing::capture_stderr();
  auto store = build();
  const std::string err = vortiq::testing::captured_stderr();
  ASSERT_TRUE(store);
  auto listed = items(*store);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<Uuid>{A, B}));
  const auto own = store->profiles->by_id.at(A);
  EXPECT_EQ(own.name->get(), "own");
  for (const auto& name : copies) {
    EXPECT_NE(err.find((profiles() / name).string()), std::string::npos)
        << name << " is not named in: " << err;
    EXPECT_EQ(read_text(profiles() / name / "config.json"), profile_text(A, "stale"))
        << name << " was changed";
  }

  // An edit saved after this start is what the next start loads.
  own.name->set("renamed");
  ASSERT_TRUE(vortiq::profile::profile_save(profiles(), own));
  auto next = build();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->profiles->by_id.at(A).name->get(), "renamed");
}

TEST_F(StartUp, ADeletedProfileStaysDeletedWhenAnotherFolderHeldItsId) {
  write_text(profiles() / A.to_string() / "config.json", profile_text(A, "own"));
  write_text(profiles() / "copy-of-a" / "config.json", profile_text(A, "stale"));
  write_text(profiles() / "copy-of-a" / "image.png", "png");
  profile_folder(B, "b");
  profile_folder(C, "c");  // loaded from a folder that is not named by its id
  auto store = build();
  ASSERT_TRUE(store);
  ASSERT_TRUE(vortiq::profile::profile_delete(*store, A));
  ASSERT_TRUE(vortiq::profile::profile_delete(*store, C));
  auto next = build();
  ASSERT_TRUE(next);
  EXPECT_EQ(items(*next), (std::vector<Uuid>{B}));
  // Kept for the user, where it cannot load again.
  EXPECT_EQ(read_text(profiles() / "copy-of-a" / "config.json.bak"), profile_text(A, "stale"));
  EXPECT_EQ(read_text(profiles() / "copy-of-a" / "image.png"), "png");
  EXPECT_TRUE(fs::exists(profiles() / "folder-of-c" / "config.json.bak"));
}

// What a duplicate, import, merge or delete killed part-way leaves: a start removes what the program named
// as temporary, keeps a file cut short aside, and leaves alone whatever may be the user's.
TEST_F(StartUp, WhatAKilledOperationLeftIsClearedAndNothingOfTheUsersIsLost) {
  profile_folder(B, "b");
  // A profile being built (whole but for its own id), and one being removed.
  const fs::path building = profiles() / ".import.tmp-0123456789ab";
  write_text(building / "config.json", profile_text(A, "being built"));
  write_text(building / "image.png", "png");
  const fs::path removing = profiles() / ("." + C.to_string() + ".tmp-abcdef012345");
  write_text(removing / "config.json", profile_text(C, "being removed"));
  // A save cut short, an empty folder, a folder holding images alone.
  write_text(profiles() / "folder-of-b" / ".config.json.tmp-00000000000a", "{\"name\":");
  fs::create_directories(profiles() / "empty");
  write_text(profiles() / "images-only" / "image.png", "png");
  // A profile file cut at 128 KiB by a copy that was not atomic.
  const std::string cut = profile_text(D, "d", std::string(300 * 1024, 'x')).substr(0, 128 * 1024);
  write_text(profiles() / "cut" / "config.json", cut);

  vortiq::testing::capture_stderr();
  auto store = build();
  const std::string err = vortiq::testing::captured_stderr();
  ASSERT_TRUE(store);
  EXPECT_EQ(items(*store), (std::vector<Uuid>{B}));
  EXPECT_FALSE(fs::exists(building));
  EXPECT_FALSE(fs::exists(removing));
  EXPECT_FALSE(fs::exists(profiles() / "folder-of-b" / ".config.json.tmp-00000000000a"));
  EXPECT_FALSE(fs::exists(profiles() / "empty"));
  EXPECT_EQ(read_text(profiles() / "images-only" / "image.png"), "png");
  EXPECT_FALSE(fs::exists(profiles() / "cut" / "config.json"));
  EXPECT_TRUE(read_text(profiles() / "cut" / "config.json.bak") == cut) << "the cut file is kept aside whole";
  EXPECT_NE(err.find((profiles() / "cut" / "config.json").string()), std::string::npos) << err;
}

TEST_F(StartUp, ABrokenListFileIsIgnoredWholeAndKeptAside) {
  const std::string broken[] = {
      R"({"items":[)" + quoted(C) + "]}",
      R"({"current":)" + quoted(C) + R"(,"current":)" + quoted(C) + R"(,"items":[]})",
      R"({"current":"not a uuid","items":[]})",
      R"({"current":)" + quoted(C) + R"(,"items":[]} trailing)",
  };
  for (const auto& text : broken) {
    TempFolder other;
    const fs::path folder = other.path() / "profiles";
    write_text(folder / "b" / "config.json", R"({"name":"b","description":"","id":)" + quoted(B) + "}");
    write_text(folder / "c" / "config.json", R"({"name":"c","description":"","id":)" + quoted(C) + "}");
    write_text(folder / "config.json", text);
    auto store = vortiq::profile::profile_store_build(folder);
    ASSERT_TRUE(store) << text;
    auto ids = (*store)->items->ids;
    EXPECT_EQ(std::set<Uuid>(ids.begin(), ids.end()), (std::set<Uuid>{B, C})) << text;
    EXPECT_EQ((*store)->current->profile.id, ids[0]) << "the first in listing order is current: " << text;
    EXPECT_EQ(read_text(folder / "config.json.bak"), text) << "moved aside before it is rewritten";
    auto rewritten = vortiq::json::parse_value(read_text(folder / "config.json"));
    ASSERT_TRUE(rewritten);
    EXPECT_EQ((*rewritten)["current"], ids[0].to_string());
  }
}

TEST_F(StartUp, WithoutAListFileTheListFollowsTheFoldersAndIsWritten) {
  profile_folder(B, "b");
  profile_folder(D, "d");
  auto store = build();
  ASSERT_TRUE(store);
  auto ids = items(*store);
  EXPECT_EQ(std::set<Uuid>(ids.begin(), ids.end()), (std::set<Uuid>{B, D}));
  EXPECT_EQ(current(*store), ids[0]);
  EXPECT_EQ(written(), std::make_pair(ids[0], ids));
}

TEST_F(StartUp, SwitchingSavesTheOutgoingProfileFirst) {
  profile_folder(B, "b");
  profile_folder(C, "c");
  list_file(R"({"current":)" + quoted(B) + R"(,"items":[)" + quoted(B) + "," + quoted(C) + "]}");
  auto store = build();
  ASSERT_TRUE(store);
  // An edit through the stores, not yet saved by the debounced saver.
  vortiq::profile::current_profile_snapshot().name->set("b renamed");
  const auto& next = store->profiles->by_id.at(C);
  vortiq::profile::profile_apply_current(next, profiles());
  auto saved = vortiq::profile::profile_load_folder(profiles() / B.to_string());
  ASSERT_TRUE(saved) << "the outgoing profile was written";
  EXPECT_EQ(saved->name->get(), "b renamed");
  EXPECT_EQ(vortiq::profile::current_profile_snapshot().id, C);
  EXPECT_TRUE(vortiq::actions::actions::actions_current()->shares_list_with(next.actions));
  EXPECT_TRUE(vortiq::triggers::triggers_current().shares_list_with(next.events));
  EXPECT_TRUE(vortiq::widgets::widgets_current().shares_list_with(next.widgets));

  vortiq::profile::current_profile_snapshot().description->set("edited while current");
  ASSERT_TRUE(vortiq::profile::current_profile_save_now());
  EXPECT_EQ(vortiq::profile::profile_load_folder(profiles() / C.to_string())->description->get(),
            "edited while current");
}

// The saver writes only the current profile: an outgoing profile whose save failed at the switch is tried
// again by the next save, so its last edit is not lost.
TEST_F(StartUp, AnOutgoingProfileThatCouldNotBeSavedIsWrittenByTheNextSave) {
  profile_folder(B, "b");
  profile_folder(C, "c");
  list_file(R"({"current":)" + quoted(B) + R"(,"items":[)" + quoted(B) + "," + quoted(C) + "]}");
  auto store = build();
  ASSERT_TRUE(store);
  vortiq::profile::current_profile_snapshot().name->set("b renamed");
  const fs::path file = profiles() / B.to_string() / "config.json";
  fs::remove(file);
  fs::create_directories(file / "x");  // nothing can be renamed over it, not even by root
  ::vortiq::testing::capture_stderr();
  vortiq::profile::profile_apply_current(store->profiles->by_id.at(C), profiles());
  (void)::vortiq::testing::captured_stderr();
  EXPECT_EQ(vortiq::profile::current_profile_snapshot().id, C);
  fs::remove_all(file);
  ASSERT_TRUE(vortiq::profile::current_profile_save());  // what the debounced saver runs
  auto saved = vortiq::profile::profile_load_folder(profiles() / B.to_string());
  ASSERT_TRUE(saved) << "the outgoing profile was never written";
  EXPECT_EQ(saved->name->get(), "b renamed");
}

TEST_F(StartUp, AListFileThatCannotBeWrittenIsReported) {
  profile_folder(B, "b");
  auto store = build();
  ASSERT_TRUE(store);
  fs::remove(profiles() / "config.json");
  fs::create_directories(profiles() / "config.json" / "x");
  EXPECT_TRUE(vortiq::profile::profiles_config_save(*store)) << "failure";
  fs::remove_all(profiles() / "config.json");
  EXPECT_FALSE(vortiq::profile::profiles_config_save(*store));
  EXPECT_EQ(written().first, B);
}

}  // namespace
