// A stored file of the asset store, and the counted handle through which records hold one.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vortiq::assets {

// One stored file: its name in the assets folder, its id (the name's stem) and the number of live handles on
// it. Copies share all three; copying an Asset counts nothing (only handles count).
class Asset {
 public:
  Asset(std::string filename, std::string hash);

  const std::string& filename() const { return s_->filename; }
  const std::string& hash() const { return s_->hash; }

  // The same stored file, not merely the same names.
  friend bool operator==(const Asset& a, const Asset& b) { return a.s_ == b.s_; }

 private:
  friend void asset_add_reference(const Asset& a);
  friend void asset_remove_reference(const Asset& a);
  friend std::uint64_t asset_reference_count(const Asset& a);

  struct Shared {
    Shared(std::string f, std::string h) : filename(std::move(f)), hash(std::move(h)) {}
    const std::string filename;
    const std::string hash;
    std::atomic<std::uint64_t> references{0};
  };
  std::shared_ptr<Shared> s_;
};

std::string asset_id(const Asset& a);
void asset_add_reference(const Asset& a);
// A count already at zero stays at zero: a stray release must not wrap it round and keep a dead file for
// ever.
void asset_remove_reference(const Asset& a);
std::uint64_t asset_reference_count(const Asset& a);

// A counted hold on an asset, or none. While it holds an asset it accounts for exactly one of its references:
// taken when it is made or copied, given back when it is dropped or overwritten; a move hands it on.
class AssetHandle {
 public:
  AssetHandle() = default;
  explicit AssetHandle(Asset asset);
  AssetHandle(const AssetHandle& other);
  AssetHandle(AssetHandle&& other) noexcept;
  AssetHandle& operator=(const AssetHandle& other);
  AssetHandle& operator=(AssetHandle&& other) noexcept;
  ~AssetHandle();

  explicit operator bool() const { return asset_.has_value(); }
  const Asset* get() const { return asset_ ? &*asset_ : nullptr; }
  const Asset& operator*() const { return *asset_; }
  const Asset* operator->() const { return &*asset_; }

  friend bool operator==(const AssetHandle& a, const AssetHandle& b) { return a.asset_ == b.asset_; }

 private:
  void release();

  std::optional<Asset> asset_;
};

}  // namespace vortiq::assets
