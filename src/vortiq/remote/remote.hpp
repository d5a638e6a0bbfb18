// The addresses of every remote party the program talks to, in one place. Each has a fixed value and an
// environment variable that overrides it (how tests point the program at loopback stand-ins):
//
//   party                                   variable                     fixed value
//   live site (pages, live rooms)           VORTIQ_LIVE_SITE_URL         https://www.tiktok.com
//   live platform's webcast API (gifts)     VORTIQ_WEBCAST_API_URL       https://webcast.tiktok.com
//   maker's service API (packages, live-    VORTIQ_SERVICE_API_URL       https://api.morlund.com
//     connect report, client versions)
//   identity provider (sign-in)             VORTIQ_IDENTITY_URL          https://morlund.us.auth0.com
//     and its OAuth client identifier       VORTIQ_IDENTITY_CLIENT_ID    (see remote.cpp)
//   donation service web API                VORTIQ_DONATION_API_URL      https://webservice.livepix.gg
//   donation service push socket            VORTIQ_DONATION_SOCKET_URL   wss://pubsub.livepix.gg/ws
//
// Addresses come without a trailing "/", so request paths ("/v1/packages") are appended as they are.
// An empty variable counts as unset. The variables are read at each call, so a test may set them at any time.
#pragma once

#include <string>
#include <string_view>

namespace vortiq::remote {

// The live platform's https origin (scheme and host, no path).
std::string live_site_origin();
// The live platform's webcast API base address ("/webcast/gift/list" hangs below it).
std::string webcast_api_base();

// The maker's service API base address; request paths are appended to it. Its value followed by "/" is
// also the audience the identity provider issues access tokens for.
std::string service_api_base();

// The identity provider's origin ("https://" and the tenant host): token and user-information endpoints
// hang below it.
std::string identity_provider_origin();
// The program's OAuth client identifier at the identity provider (public: it is no secret).
std::string identity_client_id();

// The donation service's web API base address ("/widgets/<id>", "/pubsub/widget/<id>" hang below it).
std::string donation_api_base();
// The donation service's push socket (a wss address, path included).
std::string donation_push_socket_url();

// The value of `variable` when set and not empty, else `fixed`; one trailing "/" is dropped either way.
std::string address_from_environment(std::string_view variable, std::string_view fixed);

}  // namespace vortiq::remote
