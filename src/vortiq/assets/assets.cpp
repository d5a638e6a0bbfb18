/*
 * Ties the asset store to the run of the program. asset_manager_init has to come first, since it
 * sets the process-wide store; without one, the other functions do nothing or fall back to the
 * bare file name. Clean-up picks the assets under the write lock and then posts one deletion task
 * for each.
 */
#include "vortiq/assets/assets.hpp"

#include "vortiq/assets/assetmanager.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/base/diag/diag.hpp"
#include "vortiq/hub/handles/handles.hpp"
#include "vortiq/rt/runtime.hpp"

#include <boost/asio/post.hpp>

#include <cstdio>
#include <memory>
#include <utility>

namespace vortiq::assets {

void asset_manager_init() {
  const auto folder = hub::handles::app_handle().app_data_dir() / "assets";
  auto manager = asset_manager_load(folder);
  if (!manager) hub::handles::fatal("nao foi possivel criar o diretorio assets: " + manager.error());
  asset_store_set(std::make_unique<AssetStore>(std::move(*manager)));
}

void asset_manager_collect_garbage() {
  auto* store = asset_store();
  if (!store) return;
  // Copied out under the lock, so the message can be printed after it is released.
  std::optional<std::string> kept;
  auto forgotten = store->write([&](AssetManager& m) {
    kept = m.keep_unreferenced;
    return asset_collect_garbage(m);
  });
  if (kept) {
    diag::errf("unreferenced assets are kept this run: %s", kept->c_str());
    return;
  }
  // The files go on the blocking pool, after the write lock is let go; the set-up does not wait.
  for (auto& asset : forgotten) {
    // The task holds a bare store pointer, which relies on the process-wide store never being
    // freed.
    boost::asio::post(rt::Runtime::global().blocking_pool(),
                      [store, asset = std::move(asset)] { asset_delete_file(*store, asset); });
  }
}

void asset_keep_unreferenced(std::string reason) {
  auto* store = asset_store();
  if (!store) return;
  store->write([&](AssetManager& m) {
    // The first reason wins; later ones are dropped.
    if (!m.keep_unreferenced) m.keep_unreferenced = std::move(reason);
  });
}

std::filesystem::path asset_file_path(const Asset& asset) {
  auto* store = asset_store();
  if (!store) return asset.filename();
  return store->asset_file_path(asset);
}

}  // namespace vortiq::assets
