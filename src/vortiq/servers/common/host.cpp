/*
 * Splits the port off the end and compares the rest with three loopback names: for port 8080,
 * "localhost:8080" leaves "localhost".
 */
#include "vortiq/servers/common/host.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace vortiq::servers::common {

bool loopback_host(std::string_view host, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  // Refusing equal sizes too rules out an empty name and keeps the subtraction from wrapping.
  if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
  const std::string_view name = host.substr(0, host.size() - suffix.size());
  const auto same = [name](std::string_view want) {
    return name.size() == want.size() &&
           std::equal(name.begin(), name.end(), want.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return same("127.0.0.1") || same("localhost") || same("[::1]");
}

}  // namespace vortiq::servers::common
