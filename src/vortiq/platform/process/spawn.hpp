// Starting a program with an argument list (never through a shell), waiting for it and capturing what it
// writes on its standard output and error. Standard input is inherited.
#pragma once

#include "vortiq/base/expected.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vortiq::platform::process {

struct SpawnOptions {
  std::optional<std::string> cwd;  // working folder of the program; unset: ours
  // Set on top of the inherited environment, in order (a later entry wins).
  std::vector<std::pair<std::string, std::string>> env;
  bool new_process_group = false;  // the program leads a process group of its own
  bool new_session = false;        // the program leaves our session and terminal
};

struct RunResult {
  std::string stdout_bytes;
  std::string stderr_bytes;
  int exit_code = -1;  // -1 when the program ended by a signal
};

// The program to start: a name holding "/" is used as it stands (relative to our working folder), a bare
// name is looked up in the folders of PATH, the PATH that `env` sets first, then the inherited one.
expected<std::string, std::error_code> resolve_program(
    const std::string& program, const std::vector<std::pair<std::string, std::string>>& env);

// Starts the program, reads both pipes to their end at the same time (a full pipe never stalls it) and
// waits for it without a time limit. An error is a failure to start (program not found, not executable,
// a working folder that does not exist) or to read.
expected<RunResult, std::error_code> run_and_capture(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const SpawnOptions& options = {});

// "<the system's message> (os error <code>)".
std::string os_error_text(const std::error_code& error);

}  // namespace vortiq::platform::process
