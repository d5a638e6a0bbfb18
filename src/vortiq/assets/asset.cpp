/*
 * Counts the holds on stored files. Copies of an Asset share one atomic counter; handles raise it
 * when made or copied and lower it through release(), which the destructor and move assignment
 * share.
 */
#include "vortiq/assets/asset.hpp"

#include <utility>

namespace vortiq::assets {

Asset::Asset(std::string filename, std::string hash)
    : s_(std::make_shared<Shared>(std::move(filename), std::move(hash))) {}

std::string asset_id(const Asset& a) {
  return a.hash();
}

void asset_add_reference(const Asset& a) {
  a.s_->references.fetch_add(1, std::memory_order_relaxed);
}

void asset_remove_reference(const Asset& a) {
  auto& n = a.s_->references;
  auto current = n.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so every retry tests the latest count and stops at zero.
  while (current > 0 && !n.compare_exchange_weak(current, current - 1, std::memory_order_relaxed)) {
  }
}

std::uint64_t asset_reference_count(const Asset& a) {
  return a.s_->references.load(std::memory_order_relaxed);
}

AssetHandle::AssetHandle(Asset asset) : asset_(std::move(asset)) {
  asset_add_reference(*asset_);
}

AssetHandle::AssetHandle(const AssetHandle& other) : asset_(other.asset_) {
  if (asset_) asset_add_reference(*asset_);
}

// The exchange empties the source; a plain move would leave it engaged around a null pointer that
// its destructor then dereferences.
AssetHandle::AssetHandle(AssetHandle&& other) noexcept : asset_(std::exchange(other.asset_, std::nullopt)) {}

AssetHandle& AssetHandle::operator=(const AssetHandle& other) {
  if (this != &other) {
    // The new reference is taken before the old one is released.
    AssetHandle copy(other);
    *this = std::move(copy);
  }
  return *this;
}

AssetHandle& AssetHandle::operator=(AssetHandle&& other) noexcept {
  if (this != &other) {
    release();
    asset_ = std::exchange(other.asset_, std::nullopt);
  }
  return *this;
}

AssetHandle::~AssetHandle() {
  release();
}

void AssetHandle::release() {
  if (asset_) asset_remove_reference(*asset_);
  asset_.reset();
}

}  // namespace vortiq::assets
