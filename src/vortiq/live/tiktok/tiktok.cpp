#include "vortiq/live/tiktok/tiktok.hpp"

namespace vortiq::live::tiktok {

void tiktok_init() {}

}  // namespace vortiq::live::tiktok
