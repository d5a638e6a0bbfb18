/*
 * Checks that the remote address functions return a fixed secure address unless their own
 * environment variable holds a non-empty value. The tests change the process environment, so they
 * clear each variable before relying on the fixed value and again when done.
 */
#include "vortiq/remote/remote.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace vortiq::remote {
namespace {

TEST(RemoteAddresses, FixedValuesAreHttpsAndEachVariableOverridesItsOwnParty) {
  struct Party {
    const char* variable;
    std::function<std::string()> address;
    std::string scheme;
  };
  const Party parties[] = {
      {"VORTIQ_LIVE_SITE_URL", live_site_origin, "https://"},
      {"VORTIQ_SERVICE_API_URL", service_api_base, "https://"},
      {"VORTIQ_IDENTITY_URL", identity_provider_origin, "https://"},
      {"VORTIQ_DONATION_API_URL", donation_api_base, "https://"},
      {"VORTIQ_DONATION_SOCKET_URL", donation_push_socket_url, "wss://"},
  };
  // Cleared for all parties first, so that neither the fixed values nor the checks on the other
  // parties pick up settings from the caller's environment.
  for (const Party& party : parties) ::unsetenv(party.variable);
  for (const Party& party : parties) {
    SCOPED_TRACE(party.variable);
    const std::string fixed = party.address();
    EXPECT_TRUE(fixed.starts_with(party.scheme)) << fixed;
    EXPECT_FALSE(fixed.ends_with("/"));

    ::setenv(party.variable, "http://127.0.0.1:4567/", 1);
    EXPECT_EQ(party.address(), "http://127.0.0.1:4567");
    for (const Party& other : parties) {
      // Comparing pointers is enough here, since both come from the same table.
      if (other.variable != party.variable) {
        EXPECT_EQ(other.address().find("4567"), std::string::npos);
      }
    }
    ::setenv(party.variable, "", 1);
    // An empty variable counts as unset.
    EXPECT_EQ(party.address(), fixed);
    ::unsetenv(party.variable);
  }
}

TEST(RemoteAddresses, ClientIdentifierIsThirtyTwoLettersOrDigits) {
  ::unsetenv("VORTIQ_IDENTITY_CLIENT_ID");
  const std::string id = identity_client_id();
  EXPECT_EQ(id.size(), 32u);
  // The cast matters because isalnum is undefined for negative char values.
  for (char c : id) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  ::setenv("VORTIQ_IDENTITY_CLIENT_ID", "test-client", 1);
  EXPECT_EQ(identity_client_id(), "test-client");
  ::unsetenv("VORTIQ_IDENTITY_CLIENT_ID");
}

}  // namespace
}  // namespace vortiq::remote
