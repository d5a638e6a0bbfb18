/*
 * Implements the store's operations and the process-wide pointer to it. AssetStore methods run
 * callbacks under the lock, whereas asset_insert and asset_lookup take no lock themselves. The
 * pointer is read by an atomic load alone, and changes to it are serialized by set_mutex.
 */
#include "vortiq/assets/store.hpp"

#include <atomic>

namespace vortiq::assets {
namespace {

std::atomic<AssetStore*> current{nullptr};
std::mutex set_mutex;

}  // namespace

void asset_insert(AssetManager& m, Asset asset) {
  m.asset_list.push_back(asset);
  // The id is taken before the asset is moved into the map.
  std::string id = asset_id(asset);
  m.asset_map.insert_or_assign(std::move(id), std::move(asset));
}

std::optional<Asset> asset_lookup(const AssetManager& m, std::string_view hash) {
  auto it = m.asset_map.find(hash);
  if (it == m.asset_map.end()) return std::nullopt;
  return it->second;
}

void AssetStore::insert(Asset asset) {
  write([&](AssetManager& m) { asset_insert(m, std::move(asset)); });
}

std::optional<Asset> AssetStore::lookup(std::string_view hash) const {
  return read([&](const AssetManager& m) { return asset_lookup(m, hash); });
}

std::filesystem::path AssetStore::asset_file_path(const Asset& asset) const {
  // The callback returns the path by value, so the copy is complete before the lock is released.
  auto folder = read([](const AssetManager& m) { return m.assets_folder; });
  return folder / asset.filename();
}

AssetStore* asset_store() {
  return current.load(std::memory_order_acquire);
}

bool asset_store_set(std::unique_ptr<AssetStore> store) {
  std::lock_guard lock(set_mutex);
  // On refusal the store passed in is destroyed with its unique_ptr.
  if (current.load(std::memory_order_acquire)) return false;
  // Kept until the process ends: handles released during exit never find it gone.
  current.store(store.release(), std::memory_order_release);
  return true;
}

ScopedAssetStore::ScopedAssetStore(AssetManager manager) : store_(std::move(manager)) {
  std::lock_guard lock(set_mutex);
  // Nested scopes must end in reverse order, as each puts back the pointer it displaced.
  previous_ = current.exchange(&store_, std::memory_order_acq_rel);
}

ScopedAssetStore::~ScopedAssetStore() {
  std::lock_guard lock(set_mutex);
  current.store(previous_, std::memory_order_release);
}

}  // namespace vortiq::assets
