// The running processes as /proc lists them: id, executable file name and executable path. Taken afresh by
// every call; nothing is cached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vortiq::platform::process {

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name (the last name of its path); the kernel's short command name when the
  // executable cannot be read (another user's process, a kernel thread).
  std::string name;
  // The executable's full path; absent when the system does not give it.
  std::optional<std::string> executable;
};

// Every process under `proc`, in directory order (not defined).
std::vector<ProcessEntry> list_processes(const std::filesystem::path& proc = "/proc");

// ASCII letters compared without case, every other byte exactly; lengths must match.
bool same_name_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vortiq::platform::process
