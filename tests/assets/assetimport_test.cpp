// Importing files into the asset store: content addressing, known content, repairs, and what a failed
// import leaves behind (nothing).
#include "vortiq/assets/assetimport.hpp"

#include "profile/support.hpp"
#include "vortiq/assets/assetmanager.hpp"

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
namespace assets = vortiq::assets;
using vortiq::testing::read_text;
using vortiq::testing::TempFolder;
using vortiq::testing::write_text;

// Expected ids of an empty file and of the five bytes "hello". An id is 64 lowercase hex digits
// and doubles as the name of the stored file.
constexpr const char* kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kHelloDigest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

// Each test gets a fresh temporary folder with the store in its "assets" subfolder, so sources
// written directly under data.path() stay outside the store.
class Import : public testing::Test {
 protected:
  Import() : store(*assets::asset_manager_load(data.path() / "assets")) {}
  fs::path folder() const { return data.path() / "assets"; }
  // Directory order is unspecified, so the names go into a set that tests can compare whole. The
  // iterator throws if the folder does not exist.
  std::set<std::string> stored_files() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.insert(e.path().filename().string());
    return out;
  }
  std::size_t list_size() {
    return store.read([](const assets::AssetManager& m) { return m.asset_list.size(); });
  }

  // Members are initialised in declaration order, so data must stay above store: the constructor
  // loads the store from a path inside data.
  TempFolder data;
  assets::AssetStore store;
};

TEST_F(Import, ContentIsStoredOnceUnderItsDigest) {
  write_text(data.path() / "hello.mp3", "hello");
  write_text(data.path() / "other" / "copy.wav", "hello");
  auto first = assets::asset_import_file(store, data.path() / "hello.mp3");
  ASSERT_TRUE(first);
  EXPECT_EQ(assets::asset_id(*first), kHelloDigest);
  EXPECT_EQ(first->filename(), kHelloDigest) << "no extension";
  EXPECT_EQ(read_text(folder() / kHelloDigest), "hello");
  EXPECT_EQ(read_text(data.path() / "hello.mp3"), "hello") << "the source stays";
  EXPECT_EQ(assets::asset_reference_count(*first), 0u) << "importing counts no reference";

  // The handle raises the count from 0 to 1. The second import below must leave it at 1, which
  // shows that finding known content adds no reference either.
  assets::AssetHandle held(*first);
  // Reading the file back could not tell an untouched file from one rewritten with the same bytes.
  // A copy renamed over it would show up as a different inode number.
  const auto inode = [&] {
    struct stat st {};
    ::stat((folder() / kHelloDigest).c_str(), &st);
    return st.st_ino;
  };
  const auto stored_inode = inode();
  auto second = assets::asset_import_file(store, data.path() / "other" / "copy.wav");
  EXPECT_EQ(inode(), stored_inode) << "known content is not copied again";
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second == *first) << "known content yields the stored asset";
  EXPECT_EQ(assets::asset_reference_count(*second), 1u);
  EXPECT_EQ(list_size(), 1u);
  EXPECT_EQ(stored_files(), (std::set<std::string>{kHelloDigest})) << "no temporary file is left";

  // Zero bytes are valid content with a digest of their own, not a failed read.
  write_text(data.path() / "empty", "");
  auto empty = assets::asset_import_file(store, data.path() / "empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(assets::asset_id(*empty), kEmptyDigest);
  EXPECT_TRUE(fs::exists(folder() / kEmptyDigest));
}

TEST_F(Import, WhatCannotBeReadImportsNothing) {
  fs::create_directories(data.path() / "a-folder");
  EXPECT_FALSE(assets::asset_import_file(store, data.path() / "a-folder"));
  EXPECT_FALSE(assets::asset_import_file(store, data.path() / "missing"));
  write_text(data.path() / "x", "x");
  // With its folder gone, the store has nowhere to put a readable source. The import has to fail
  // without leaving an entry in the list.
  fs::remove_all(folder());
  EXPECT_FALSE(assets::asset_import_file(store, data.path() / "x")) << "the assets folder is gone";
  EXPECT_EQ(list_size(), 0u);
  // The folder is made again because stored_files() cannot iterate over a missing one.
  fs::create_directories(folder());
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(Import, AStoredFileThatIsDamagedOrMissingIsRepaired) {
  write_text(data.path() / "song", "the whole song");
  auto asset = assets::asset_import_file(store, data.path() / "song");
  ASSERT_TRUE(asset);
  const fs::path stored = folder() / assets::asset_id(*asset);
  // Seven of the fourteen bytes remain under the right name, so the mere existence of the file
  // must not count as known content.
  write_text(stored, "the who");  // cut short
  auto again = assets::asset_import_file(store, data.path() / "song");
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again == *asset);
  EXPECT_EQ(read_text(stored), "the whole song");
  // The second kind of damage: the list still knows the asset but its file is gone. Both repairs
  // keep the one list entry.
  fs::remove(stored);
  ASSERT_TRUE(assets::asset_import_file(store, data.path() / "song"));
  EXPECT_EQ(read_text(stored), "the whole song");
  EXPECT_EQ(list_size(), 1u);
}

TEST_F(Import, AFileOfTheDigestsNameOutsideTheStoreIsReplaced) {
  // Written after the store was loaded and without going through it, so the list has no entry for
  // this file. Its name alone must not vouch for its bytes.
  write_text(folder() / kHelloDigest, "junk left by someone");
  write_text(data.path() / "hello", "hello");
  auto asset = assets::asset_import_file(store, data.path() / "hello");
  ASSERT_TRUE(asset);
  EXPECT_EQ(read_text(folder() / kHelloDigest), "hello");
  EXPECT_TRUE(store.lookup(kHelloDigest));
}

TEST_F(Import, ALargeFileIsHashedAsItIsStreamed) {
  // 3 MiB plus 17 bytes, 3145745 in all, so the last read of any power-of-two block size is a
  // partial one.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern starts 0, 131, 11 and repeats every 251 bytes. As 251 is odd, blocks of a
  // power-of-two size do not line up with it, and a swapped or repeated block changes the content.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) % 251);
  write_text(data.path() / "big.bin", big);
  auto asset = assets::asset_import_file(store, data.path() / "big.bin");
  ASSERT_TRUE(asset);
  // Hashing the source separately checks the id that the import worked out while copying.
  auto digest = assets::asset_hash_file(data.path() / "big.bin");
  ASSERT_TRUE(digest);
  EXPECT_EQ(assets::asset_id(*asset), *digest);
  EXPECT_EQ(read_text(folder() / *digest), big);
}

}  // namespace
