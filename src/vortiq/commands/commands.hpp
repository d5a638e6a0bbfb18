// The six front-end commands: select_file, get_processes_path, widgets_widget_get, try_parse_instruction
// (answered where they are called) and assets_resolve_asset, widgets_widget_update_bounds (answered by a
// task). Arguments are read by key; a missing or ill-typed one rejects the call with a text naming the key,
// the command and the reason.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vortiq::commands {

// False when `call` names none of the six (exact, case-sensitive); the framework then refuses it.
bool invoke_handler(platform::framework::App& app, platform::framework::Invocation& call);
// The two commands answered by work of their own, taken where the call arrives so that they keep the
// order of the calls; false for the others. Reads the arguments and queues the work; never blocks.
bool invoke_on_arrival(platform::framework::App& app, platform::framework::Invocation& call);

// Full executable paths of the running processes whose executable file name equals one of `programs`,
// ignoring the case of A-Z; each path once, in no particular order. Processes whose executable cannot
// be read are left out.
std::vector<std::string> get_processes_path_body(const std::vector<std::string>& programs,
                                                 const std::filesystem::path& proc = "/proc");

}  // namespace vortiq::commands
