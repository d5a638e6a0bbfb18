// The account service: sign-in, the stored refresh token, user information for the front end.
#pragma once

namespace vortiq::auth {

// Creates the account service state, starts its background tasks and registers its listeners.
// The account service is not built yet: nothing to start.
void auth_init();

}  // namespace vortiq::auth
