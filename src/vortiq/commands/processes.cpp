/*
 * Finds the executables of running programs: takes the processes listed under `proc`, compares
 * each readable process name with the wanted names, and returns the distinct paths in sorted
 * order.
 */
#include "vortiq/commands/commands.hpp"

#include "vortiq/platform/process/process_list.hpp"
#include "vortiq/records/path_text/path_text.hpp"

#include <optional>
#include <set>
#include <system_error>

namespace vortiq::commands {

namespace fs = std::filesystem;

std::vector<std::string> get_processes_path_body(const std::vector<std::string>& programs,
                                                 const fs::path& proc) {
  std::set<std::string> paths;
  if (programs.empty()) return {};
  for (const auto& process : platform::process::list_processes(proc)) {
    if (!process.executable) continue;  // only processes whose executable can be read
    const auto& exe = *process.executable;
    // An executable already collected is skipped before any name is compared, so ten processes of
    // one binary give one path.
    if (process.name.empty() || !records::path_text::is_valid_utf8(process.name) || paths.contains(exe))
      continue;
    for (const auto& program : programs) {
      if (platform::process::same_name_ignoring_ascii_case(process.name, program)) {
        paths.insert(exe);
        break;
      }
    }
  }
  return {paths.begin(), paths.end()};
}

}  // namespace vortiq::commands
