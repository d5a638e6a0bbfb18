/*
 * Checks how references to an asset are counted and how a store finds assets by id. Copies of an
 * asset share one counter, which handles raise while they live and lower when they go; plain
 * assets and lookups leave it alone. The store tests cover exact ids, two files with one id, and
 * the process-wide store, which can be replaced for a scope but set for good only once.
 */
#include <cctype>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vortiq/assets/asset.hpp"
#include "vortiq/assets/store.hpp"

namespace assets = vortiq::assets;
using assets::Asset;
using assets::AssetHandle;

namespace {

const std::string kHash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

TEST(AssetHandle, EachLiveHandleCountsOnce) {
  Asset a(kHash, kHash);
  Asset same_file = a;  // an Asset copy shares the counter and counts nothing
  EXPECT_EQ(assets::asset_reference_count(a), 0u);
  {
    AssetHandle first(a);
    AssetHandle second = first;
    EXPECT_EQ(assets::asset_reference_count(same_file), 2u);
    // The move hands the reference over, so the count stays at 2 instead of rising to 3.
    AssetHandle moved = std::move(second);
    EXPECT_FALSE(second);  // NOLINT(bugprone-use-after-move): a moved-from handle holds nothing
    EXPECT_EQ(assets::asset_reference_count(a), 2u);
    AssetHandle other(Asset("b", "b"));
    other = first;  // gives b's reference back, takes one on a
    EXPECT_EQ(assets::asset_reference_count(a), 3u);
    // Assigning an empty handle is a drop: the count goes from 3 to 2.
    other = AssetHandle();
    EXPECT_EQ(assets::asset_reference_count(a), 2u);
    moved = moved;  // NOLINT: self-assignment keeps the count
    EXPECT_EQ(assets::asset_reference_count(a), 2u);
  }
  EXPECT_EQ(assets::asset_reference_count(a), 0u);
  EXPECT_EQ(assets::asset_id(a), kHash);
}

// A removal too many must have no later effect either: the next handle has to bring the count to
// exactly 1.
TEST(AssetHandle, CountNeverGoesBelowZero) {
  Asset a("x", "x");
  assets::asset_remove_reference(a);
  EXPECT_EQ(assets::asset_reference_count(a), 0u);
  AssetHandle h(a);
  EXPECT_EQ(assets::asset_reference_count(a), 1u);
}

TEST(AssetHandle, ConcurrentCopiesAndDropsStayExact) {
  Asset a("x", "x");
  AssetHandle root(a);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&root] {
      // Eight threads make 8 x 10000 x 2 = 160000 copies and drop them all, so a single lost
      // update would leave a count other than 1, the share of root.
      for (int i = 0; i < 10000; ++i) {
        AssetHandle copy = root;
        AssetHandle again = copy;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(assets::asset_reference_count(a), 1u);
}

TEST(AssetStore, ExactLookupAndReplacingInserts) {
  assets::AssetStore store(assets::AssetManager{"/data/assets", {}, {}, {}});
  store.insert(Asset(kHash, kHash));
  store.insert(Asset("song.mp3", "song"));
  auto found = store.lookup(kHash);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), kHash);
  EXPECT_EQ(assets::asset_reference_count(*found), 0u);  // a lookup counts nothing
  std::string upper = kHash;
  // Ids are compared case by case, letter for letter. The cast matters because toupper is
  // undefined for negative char values.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(store.lookup(upper));
  // The id is "song"; the file name is no key.
  EXPECT_FALSE(store.lookup("song.mp3"));
  EXPECT_EQ(store.asset_file_path(*store.lookup("song")), std::filesystem::path("/data/assets/song.mp3"));

  // A second file with the same stem replaces the map entry; the list keeps both.
  Asset later("song.ogg", "song");
  store.insert(later);
  EXPECT_TRUE(*store.lookup("song") == later);
  // The three are the hash, song.mp3 and song.ogg, while the map holds two ids.
  EXPECT_EQ(store.read([](const assets::AssetManager& m) { return m.asset_list.size(); }), 3u);
}

TEST(AssetStore, ScopedStoreStandsInAndPutsThePreviousBack) {
  EXPECT_EQ(assets::asset_store(), nullptr);
  {
    assets::ScopedAssetStore outer;
    EXPECT_EQ(assets::asset_store(), &outer.store());
    {
      assets::ScopedAssetStore inner;
      EXPECT_EQ(assets::asset_store(), &inner.store());
      // A store that stands in counts as set, so a lasting one is refused meanwhile.
      EXPECT_FALSE(assets::asset_store_set(std::make_unique<assets::AssetStore>()));
    }
    EXPECT_EQ(assets::asset_store(), &outer.store());
  }
  EXPECT_EQ(assets::asset_store(), nullptr);
  auto owned = std::make_unique<assets::AssetStore>();
  auto* raw = owned.get();
  // This store is not taken back, so a test that expects no store has to run earlier in the
  // process.
  EXPECT_TRUE(assets::asset_store_set(std::move(owned)));
  EXPECT_EQ(assets::asset_store(), raw);
  EXPECT_FALSE(assets::asset_store_set(std::make_unique<assets::AssetStore>()));  // set once
  EXPECT_EQ(assets::asset_store(), raw);
}

}  // namespace
