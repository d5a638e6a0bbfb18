// The page-side bridge script, compiled into the program from bridge.js.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vortiq::platform::bridge {

// bridge.js as written: the body of a function of `config`.
std::string_view bridge_script_source();

// The script a page runs: the body called with `config` (see bridge.js for its members).
std::string bridge_script(const nlohmann::json& config);

}  // namespace vortiq::platform::bridge
