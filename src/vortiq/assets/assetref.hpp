// Copying a record's pointer to a stored file: the copy counts one more reference on the asset it holds.
#pragma once

#include "vortiq/records/asset_ref/asset_ref.hpp"

namespace vortiq::assets {

inline records::asset_ref::AssetRef asset_ref_clone(const records::asset_ref::AssetRef& ref) {
  return records::asset_ref::AssetRef{ref.name, ref.asset};  // the handle's copy takes the reference
}

}  // namespace vortiq::assets
