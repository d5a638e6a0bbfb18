// The assets folder behind the store: building the store from the files found at start, and the one
// clean-up of the run that deletes the files no loaded profile refers to.
#pragma once

#include "vortiq/assets/asset.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::assets {

// The asset of a file in the assets folder: its name, and as id the name up to its last dot (a name whose
// only dot leads, or that has none, is its own id). Nothing for a path without a file name, or one that is
// not UTF-8 text. No digest is computed.
std::optional<Asset> asset_from_file_name(const std::filesystem::path& path);

// Creates the folder when nothing is at `assets_folder`, then takes every regular file in it into a new
// store with no reference. Empty sub-folders are removed, fuller ones left alone; files whose names are no
// text are deleted. A folder that cannot be listed gives an empty store. The error is the text of a folder
// that could not be created.
expected<AssetManager, std::string> asset_manager_load(const std::filesystem::path& assets_folder);

// Takes `asset` itself out of the list (an entry that only shares its id stays).
void asset_list_remove(std::vector<Asset>& list, const Asset& asset);

// The caller holds the store lock for writing. Forgets every asset without a reference and returns them,
// for their files to be deleted once the lock is let go. A map entry goes only when it is the forgotten
// asset itself, so a file in use that shares an id with an unused one stays reachable. While the store is
// told to keep unreferenced assets (`keep_unreferenced`), nothing is forgotten.
std::vector<Asset> asset_collect_garbage(AssetManager& m);

// Deletes the stored file of an asset the clean-up forgot, unless a reference to it has been taken since or
// the store holds an asset of that id again (new content imported meanwhile). Under the store's read lock,
// so it cannot cross an import's rename of the same file. Failures are ignored.
void asset_delete_file(const AssetStore& store, const Asset& asset);

}  // namespace vortiq::assets
