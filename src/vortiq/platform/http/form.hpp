// The application/x-www-form-urlencoded form of names and values, as form bodies and query strings use it:
// ASCII letters, digits and "*-._" stand as they are, a space becomes "+", every other byte "%XX"
// (upper-case hexadecimal). So "a b&c=d" goes out as "a+b%26c%3Dd" and arrives unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortiq::platform::http {

std::string form_encode(std::string_view text);

using FormFields = std::vector<std::pair<std::string_view, std::string_view>>;

// "name=value&name=value" in the given order.
std::string form_encode_fields(const FormFields& fields);

}  // namespace vortiq::platform::http
