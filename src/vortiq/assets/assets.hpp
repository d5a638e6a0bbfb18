// The content-addressed asset store.
#pragma once

namespace vortiq::assets {

// Registers every stored asset with no reference. The store is not built yet: nothing to register.
void asset_manager_init();

// Under the store's write lock, deletes every asset that no loaded profile refers to.
// The store is not built yet: nothing to delete.
void asset_manager_collect_garbage();

}  // namespace vortiq::assets
