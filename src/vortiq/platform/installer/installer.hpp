// Hands a downloaded package of the program to the system's package installer. The installer is started
// detached (a session of its own, not waited for) with an argument list, never through a shell, so a path
// can change nothing about what runs.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::platform::installer {

// The kind of package file the installer takes.
inline constexpr std::string_view kPackageExtension = ".deb";

struct Command {
  std::string program;  // searched in PATH when it holds no "/"
  std::vector<std::string> arguments;
};

// The command that installs `package`: the package tool, run with the desktop's administrator prompt.
Command install_command(const std::filesystem::path& package);

// Starts `command` in a new session with the standard handles inherited and does not wait for it.
// The error is the system's text ("No such file or directory", ...).
expected<void, std::string> start_detached(const Command& command);

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the installation of `package`; success means the installer runs, not that it has finished.
  virtual expected<void, std::string> start(const std::filesystem::path& package) = 0;
};

// The installer of this system (install_command + start_detached).
std::shared_ptr<Installer> system_installer();

}  // namespace vortiq::platform::installer
