/*
 * Resolves the addresses of remote services and the sign-in client identifier, each from an
 * environment variable or a built-in value. The address getters share address_from_environment,
 * which also trims a trailing slash. Nothing is cached, so a changed variable shows at the next
 * call.
 */
#include "vortiq/remote/remote.hpp"

#include <cstdlib>

namespace vortiq::remote {

namespace {

// The program's registered client at the maker's identity-provider tenant.
constexpr std::string_view kIdentityClientId = "vQ4kT9mZr2LxW7nB3cHd8sJf5gPa1yEu";

}  // namespace

std::string address_from_environment(std::string_view variable, std::string_view fixed) {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* set = std::getenv(std::string(variable).c_str());
  std::string value = set && *set ? std::string(set) : std::string(fixed);
  // Drops one slash only, so a value ending in two keeps one; an empty value is left alone.
  if (value.ends_with('/')) value.pop_back();
  return value;
}

std::string live_site_origin() {
  return address_from_environment("VORTIQ_LIVE_SITE_URL", "https://www.tiktok.com");
}

std::string webcast_api_base() {
  return address_from_environment("VORTIQ_WEBCAST_API_URL", "https://webcast.tiktok.com");
}

std::string service_api_base() {
  return address_from_environment("VORTIQ_SERVICE_API_URL", "https://api.morlund.com");
}

std::string identity_provider_origin() {
  return address_from_environment("VORTIQ_IDENTITY_URL", "https://morlund.us.auth0.com");
}

std::string identity_client_id() {
  // Read directly because this is an identifier, not an address: a trailing slash would be kept.
  const char* set = std::getenv("VORTIQ_IDENTITY_CLIENT_ID");
  return set && *set ? std::string(set) : std::string(kIdentityClientId);
}

std::string donation_api_base() {
  return address_from_environment("VORTIQ_DONATION_API_URL", "https://webservice.livepix.gg");
}

std::string donation_push_socket_url() {
  return address_from_environment("VORTIQ_DONATION_SOCKET_URL", "wss://pubsub.livepix.gg/ws");
}

}  // namespace vortiq::remote
