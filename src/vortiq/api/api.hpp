// The service API client of the account service.
#pragma once

namespace vortiq::api {

// Creates the shared HTTP client of the service API (forced by the set-up right after the
// configuration). Nothing to create until the client is built.
void service_api_client_init();

}  // namespace vortiq::api
