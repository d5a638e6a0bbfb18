// The in-memory asset store: every stored file by its id, behind the store lock, and the one process-wide
// store.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vortiq/assets/asset.hpp"

namespace vortiq::assets {

// Looks std::string keys up by std::string_view without a copy.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct AssetManager {
  std::filesystem::path assets_folder;
  // Every asset inserted, in insertion order; it may hold several with one hash.
  std::vector<Asset> asset_list;
  // One asset per hash: a later insert with the same hash replaces the entry.
  std::unordered_map<std::string, Asset, StringHash, std::equal_to<>> asset_map;
  // Set when some stored profile could not be read: not every reference is known, so the clean-up
  // deletes nothing this run. The text says why.
  std::optional<std::string> keep_unreferenced;
};

// The caller holds the store lock for writing (or owns the store while building it).
void asset_insert(AssetManager& m, Asset asset);
// Exact, case-sensitive; counts nothing. The caller holds the store lock.
std::optional<Asset> asset_lookup(const AssetManager& m, std::string_view hash);

// An AssetManager behind its read-write lock. The lock is held only for a copy, a lookup or an insert, never
// across file work, and never taken while a reference count is being changed.
class AssetStore {
 public:
  explicit AssetStore(AssetManager manager = {}) : manager_(std::move(manager)) {}
  AssetStore(const AssetStore&) = delete;
  AssetStore& operator=(const AssetStore&) = delete;

  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const AssetManager&>(manager_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(manager_);
  }

  void insert(Asset asset);
  std::optional<Asset> lookup(std::string_view hash) const;
  // The stored file of `asset`: the assets folder joined with its file name.
  std::filesystem::path asset_file_path(const Asset& asset) const;

 private:
  mutable std::shared_mutex mutex_;
  AssetManager manager_;
};

// The process-wide store, or null before it is set.
AssetStore* asset_store();
// Sets the process-wide store; it is set once and kept until the process ends. False when one is set already.
bool asset_store_set(std::unique_ptr<AssetStore> store);

// For tests: a store of its own that stands in for the process-wide one while it lives.
class ScopedAssetStore {
 public:
  explicit ScopedAssetStore(AssetManager manager = {});
  ScopedAssetStore(const ScopedAssetStore&) = delete;
  ScopedAssetStore& operator=(const ScopedAssetStore&) = delete;
  ~ScopedAssetStore();

  AssetStore& store() { return store_; }

 private:
  AssetStore store_;
  AssetStore* previous_;
};

}  // namespace vortiq::assets
