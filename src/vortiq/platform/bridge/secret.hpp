// Unguessable tokens for the page channels, and comparing them without leaking where they differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vortiq::platform::bridge {

// `bytes` random bytes from the OS random source, as lower-case hex. Aborts when the source fails:
// a guessable token would open the channel to anyone.
std::string random_hex(std::size_t bytes);

// Equal texts, in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace vortiq::platform::bridge
