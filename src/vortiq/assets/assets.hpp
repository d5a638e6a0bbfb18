// The process-wide asset store at start-up: built from the assets folder before the profiles load, and
// cleaned once after they have.
#pragma once

#include <filesystem>
#include <string>

#include "vortiq/assets/asset.hpp"

namespace vortiq::assets {

// Builds the store from <data folder>/assets and sets it. A folder that cannot be created stops the program
// with "nao foi possivel criar o diretorio assets: <reason>".
void asset_manager_init();

// Under the store's write lock, forgets every asset that no loaded profile refers to; the files are deleted
// on the blocking pool afterwards. Deletes nothing while the store keeps unreferenced assets.
void asset_manager_collect_garbage();

// Tells the store that some stored profile could not be read, so not every reference is known: the
// clean-up of this run deletes nothing. `reason` is printed when the clean-up is skipped.
void asset_keep_unreferenced(std::string reason);

// The stored file of `asset` in the process-wide store's folder (its file name alone before the store
// exists).
std::filesystem::path asset_file_path(const Asset& asset);

}  // namespace vortiq::assets
