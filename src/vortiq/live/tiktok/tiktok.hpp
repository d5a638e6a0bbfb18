// The live-platform client.
#pragma once

namespace vortiq::live::tiktok {

// Creates the "tiktok::connected" cell and registers the live-platform listeners.
// The client is not built yet: nothing to register.
void tiktok_init();

}  // namespace vortiq::live::tiktok
