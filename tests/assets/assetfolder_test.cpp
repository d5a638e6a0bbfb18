// The asset folder on disk: what start-up takes into the store, what the one clean-up deletes, and what it
// must never delete.
#include "vortiq/assets/assetmanager.hpp"

#include "profile/support.hpp"
#include "vortiq/assets/assetimport.hpp"
#include "vortiq/assets/assetref.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/asset_ref/asset_ref.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

namespace fs = std::filesystem;
namespace assets = vortiq::assets;
using vortiq::testing::read_text;
using vortiq::testing::TempFolder;
using vortiq::testing::write_text;

// The ids come out as a set, so comparisons do not depend on the order of the map.
std::set<std::string> ids(const assets::AssetManager& m) {
  std::set<std::string> out;
  for (const auto& [id, asset] : m.asset_map) out.insert(id);
  return out;
}

// Looks at the folder itself and not below it; a subfolder would appear by its own name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

TEST(AssetFolder, StartUpTakesEveryFileUnderItsStem) {
  TempFolder data;
  const fs::path folder = data.path() / "assets";
  write_text(folder / "song.mp3", "s");
  write_text(folder / ".hidden", "h");
  write_text(folder / "a.b.c", "abc");
  write_text(folder / "plain", "p");
  // The bytes ff and fe never occur in UTF-8, so this name cannot become a text id.
  write_text(folder / std::string("bad\xff\xfe"), "not text");
  fs::create_directories(folder / "empty");
  write_text(folder / "full" / "inside", "kept");
  auto m = assets::asset_manager_load(folder);
  ASSERT_TRUE(m);
  // The id is the name up to its last dot, so "a.b.c" gives "a.b", while a leading dot starts no
  // extension and ".hidden" stays whole. The file in "full" is missing here because subfolders are
  // not taken in.
  EXPECT_EQ(ids(*m), (std::set<std::string>{"song", ".hidden", "a.b", "plain"}));
  EXPECT_EQ(m->asset_map.at("song").filename(), "song.mp3");
  // Loading holds no reference, so a file that no profile takes up afterwards is free for the
  // clean-up.
  for (const auto& [id, asset] : m->asset_map) EXPECT_EQ(assets::asset_reference_count(asset), 0u) << id;
  EXPECT_FALSE(fs::exists(folder / std::string("bad\xff\xfe"))) << "a name that is no text is deleted";
  EXPECT_FALSE(fs::exists(folder / "empty"));
  EXPECT_TRUE(fs::exists(folder / "full" / "inside"));
}

TEST(AssetFolder, AMissingFolderIsMadeAndOneThatCannotBeIsAnError) {
  TempFolder data;
  auto made = assets::asset_manager_load(data.path() / "deep" / "assets");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->asset_map.empty());
  EXPECT_TRUE(fs::is_directory(data.path() / "deep" / "assets"));
  // An ordinary file in the folder's place exists but cannot be listed, which gives an empty
  // store. A folder beneath that file cannot be created, and only this is an error.
  write_text(data.path() / "file", "x");
  auto in_file = assets::asset_manager_load(data.path() / "file");
  ASSERT_TRUE(in_file) << "a path that cannot be listed gives an empty store";
  EXPECT_TRUE(in_file->asset_map.empty());
  EXPECT_FALSE(assets::asset_manager_load(data.path() / "file" / "assets"));
}

TEST(AssetFolder, CleanUpDeletesOnlyWhatNothingRefersTo) {
  TempFolder data;
  const fs::path folder = data.path() / "assets";
  for (const char* name : {"used", "unused", "song.mp3", "song.ogg"}) write_text(folder / name, name);
  auto loaded = assets::asset_manager_load(folder);
  ASSERT_TRUE(loaded);
  assets::AssetStore store(std::move(*loaded));
  // Two files with one stem: the map keeps the later one, which a profile uses.
  const auto in_map = *store.lookup("song");
  // The order in which a folder is listed is not fixed, so the test asks the store which song won.
  // This handle and the next stand for profiles and must live until the checks are done.
  assets::AssetHandle song(in_map);
  assets::AssetHandle used(*store.lookup("used"));

  // Works in two steps: inside write the unreferenced assets are taken out of the manager and
  // returned, and their files are deleted after write has returned, by a call that is given the
  // store itself.
  auto forgotten = store.write([](assets::AssetManager& m) { return assets::asset_collect_garbage(m); });
  std::set<std::string> forgotten_files;
  for (const auto& a : forgotten) {
    forgotten_files.insert(a.filename());
    assets::asset_delete_file(store, a);
  }
  // The losing song is no longer in the map but still in the list with no references, so the
  // clean-up must find it there and must not remove the id "song" along with it.
  const std::string other_song = in_map.filename() == "song.mp3" ? "song.ogg" : "song.mp3";
  EXPECT_EQ(forgotten_files, (std::set<std::string>{"unused", other_song}));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"used", in_map.filename()}));
  store.read([&](const assets::AssetManager& m) {
    EXPECT_EQ(ids(m), (std::set<std::string>{"used", "song"}));
    EXPECT_TRUE(m.asset_map.at("song") == in_map) << "the asset in use stays reachable by its id";
    // What remains is "used" and the winning song, so the list has lost its two forgotten entries
    // as well.
    EXPECT_EQ(m.asset_list.size(), 2u);
  });
}

TEST(AssetFolder, CleanUpKeepsEverythingWhileSomeProfileCouldNotBeRead) {
  TempFolder data;
  const fs::path folder = data.path() / "assets";
  write_text(folder / "unused", "x");
  auto loaded = assets::asset_manager_load(folder);
  ASSERT_TRUE(loaded);
  // With a reason set here the clean-up returns nothing, even though "unused" has no references:
  // the profile that could not be read might name it.
  loaded->keep_unreferenced = "profiles/x/config.json is not a profile file";
  assets::AssetStore store(std::move(*loaded));
  auto forgotten = store.write([](assets::AssetManager& m) { return assets::asset_collect_garbage(m); });
  EXPECT_TRUE(forgotten.empty());
  EXPECT_TRUE(store.lookup("unused"));
  EXPECT_TRUE(fs::exists(folder / "unused"));
}

TEST(AssetFolder, ADeletionLateForAFileImportedAgainLeavesTheNewCopy) {
  TempFolder data;
  const fs::path folder = data.path() / "assets";
  write_text(data.path() / "source.png", "picture");
  assets::ScopedAssetStore scoped(*assets::asset_manager_load(folder));
  auto& store = scoped.store();
  auto first = assets::asset_import_file(store, data.path() / "source.png");
  ASSERT_TRUE(first);
  auto forgotten = store.write([](assets::AssetManager& m) { return assets::asset_collect_garbage(m); });
  // The import alone holds no reference, so the new asset is forgotten at once. Its file is still
  // on disk, as only asset_delete_file removes it.
  ASSERT_EQ(forgotten.size(), 1u);
  // The same content comes back before the deletion task has run.
  auto again = assets::asset_import_file(store, data.path() / "source.png");
  ASSERT_TRUE(again);
  // The old entry and the new one stand for the same file name, so the deletion must notice that
  // the file is in the store again and leave it.
  assets::asset_delete_file(store, forgotten[0]);
  EXPECT_EQ(read_text(folder / assets::asset_id(*again)), "picture");
}

TEST(AssetRefCounting, ReadsAndCopiesCountAndDropsGiveBack) {
  // Reading a reference takes no store argument and looks the id up in the process-wide store, so
  // one has to stand in before the first read.
  assets::ScopedAssetStore scoped;
  scoped.store().insert(assets::Asset("abc", "abc"));
  // A plain asset used to watch the counter; it adds nothing to the counts below.
  const auto asset = *scoped.store().lookup("abc");
  const auto read = [](const char* text) {
    return *vortiq::json::from_text(text, vortiq::records::asset_ref::deserialize_asset_ref);
  };
  auto one = read(R"({"name":"a.mp3","asset":"abc"})");
  {
    auto two = read(R"({"name":"b.mp3","asset":"abc"})");
    EXPECT_EQ(assets::asset_reference_count(asset), 2u);
  }
  EXPECT_EQ(assets::asset_reference_count(asset), 1u);
  // The clone takes a reference of its own, so the count rises from 1 to 2.
  auto copy = assets::asset_ref_clone(one);
  EXPECT_EQ(assets::asset_reference_count(asset), 2u);
  EXPECT_EQ(copy.name, "a.mp3");
  // An unknown id does not make the read fail: the record comes back with an empty handle.
  auto missing = read(R"({"name":"c.mp3","asset":"not-stored"})");
  EXPECT_FALSE(missing.asset);
  EXPECT_EQ(vortiq::records::asset_ref::asset_ref_to_json_value(missing)["asset"], nullptr)
      << "an id that is not stored is written back as null";
}

}  // namespace
