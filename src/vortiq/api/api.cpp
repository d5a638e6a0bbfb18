#include "vortiq/api/api.hpp"

namespace vortiq::api {

void service_api_client_init() {}

}  // namespace vortiq::api
