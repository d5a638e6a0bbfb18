/*
 * Builds the in-memory asset store from the names in one folder and later removes what nothing
 * refers to. Loading turns the name of each regular file into an asset and inserts it; contents
 * are not read. Clean-up comes in two steps: entries are forgotten on the manager while the caller
 * holds the write lock, and files are deleted afterwards, one asset at a time. The second step
 * looks at the reference count and the map again, because both may have changed in between.
 */
#include "vortiq/assets/assetmanager.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace vortiq::assets {

namespace fs = std::filesystem;

namespace {

// Well-formed UTF-8, without overlong forms or surrogates.
bool is_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, so a sequence cut off by the end of the text
    // is refused before s[i + k] is read.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Indexed by the number of continuation bytes. The bytes C0 80 decode to 0, below the 0x80
    // that a two-byte sequence must reach, so they are refused.
    static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < smallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<Asset> asset_from_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_utf8(name)) return std::nullopt;
  const auto dot = name.rfind('.');
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  return Asset(name, std::move(stem));
}

expected<AssetManager, std::string> asset_manager_load(const fs::path& assets_folder) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as something being there: no
  // folder is created, and the listing below fails and gives an empty store.
  if (!fs::exists(fs::symlink_status(assets_folder, ec)) && !fs::exists(assets_folder, ec)) {
    fs::create_directories(assets_folder, ec);
    if (ec) return unexpected(ec.message());
  }
  AssetManager m;
  m.assets_folder = assets_folder;
  fs::directory_iterator it(assets_folder, ec);
  if (ec) return m;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path entry = it->path();
    std::error_code type_ec;
    if (!fs::is_regular_file(entry, type_ec)) {
      // The entry itself is examined, not its target, so a symbolic link to a folder stays.
      std::error_code ignored;
      // Only an empty folder goes; anything else stays untouched.
      if (fs::is_directory(fs::symlink_status(entry, ignored))) ::rmdir(entry.c_str());
      continue;
    }
    if (auto asset = asset_from_file_name(entry)) {
      asset_insert(m, std::move(*asset));
    } else {
      std::error_code ignored;
      fs::remove(entry, ignored);
    }
  }
  return m;
}

void asset_list_remove(std::vector<Asset>& list, const Asset& asset) {
  list.erase(std::remove(list.begin(), list.end(), asset), list.end());
}

std::vector<Asset> asset_collect_garbage(AssetManager& m) {
  std::vector<Asset> forgotten;
  if (m.keep_unreferenced) return forgotten;
  // Walks a copy, because asset_list_remove erases from m.asset_list inside the loop.
  const std::vector<Asset> walk = m.asset_list;
  for (const auto& asset : walk) {
    if (asset_reference_count(asset) > 0) continue;
    if (auto it = m.asset_map.find(asset.hash()); it != m.asset_map.end() && it->second == asset)
      m.asset_map.erase(it);
    asset_list_remove(m.asset_list, asset);
    forgotten.push_back(asset);
  }
  return forgotten;
}

void asset_delete_file(const AssetStore& store, const Asset& asset) {
  if (asset_reference_count(asset) > 0) return;
  store.read([&](const AssetManager& m) {
    // An asset stored since under the same file name (the same content imported again) owns the file now.
    for (std::string_view id : {std::string_view(asset.hash()), std::string_view(asset.filename())}) {
      // A file loaded as abc.png has the id abc, while an asset whose id is the whole name sits
      // under abc.png, so both keys are tried.
      auto it = m.asset_map.find(id);
      if (it != m.asset_map.end() && it->second.filename() == asset.filename()) return;
    }
    std::error_code ignored;
    fs::remove(m.assets_folder / asset.filename(), ignored);
  });
}

}  // namespace vortiq::assets
