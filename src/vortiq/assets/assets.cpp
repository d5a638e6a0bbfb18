#include "vortiq/assets/assets.hpp"

namespace vortiq::assets {

void asset_manager_init() {}
void asset_manager_collect_garbage() {}

}  // namespace vortiq::assets
