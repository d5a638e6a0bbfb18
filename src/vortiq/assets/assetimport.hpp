// Turning a file on disk into an asset: its SHA-256 digest (lower-case hex) is the asset's id and the name
// of its copy in the assets folder. A copy is hashed as it is written into a temporary file of that folder
// and renamed to its digest only when complete, so a digest never names a partial copy.
#pragma once

#include "vortiq/assets/asset.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vortiq::assets {

// The 64-character lower-case hex SHA-256 of the file's bytes, streamed; the error names the failing step.
expected<std::string, std::string> asset_hash_file(const std::filesystem::path& path);

// Blocking (file work): call it from the blocking pool. The store's asset of the file's digest, or nothing
// when the file cannot be read or copied (nothing is registered then). Known content is not copied again,
// unless its stored file is missing or damaged, which the new copy replaces. Adds no reference.
std::optional<Asset> asset_import_file(AssetStore& store, const std::filesystem::path& path);
// The same on the process-wide store; nothing before the store exists.
std::optional<Asset> asset_import_file(const std::filesystem::path& path);

}  // namespace vortiq::assets
