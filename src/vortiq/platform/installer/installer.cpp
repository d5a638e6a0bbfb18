#include "vortiq/platform/installer/installer.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "vortiq/platform/process/child_start.hpp"

extern char** environ;

namespace vortiq::platform::installer {

namespace {

class SystemInstaller final : public Installer {
 public:
  expected<void, std::string> start(const std::filesystem::path& package) override {
    return start_detached(install_command(package));
  }
};

}  // namespace

Command install_command(const std::filesystem::path& package) {
  // apt takes a local package file when its path is absolute; the path is one argument, whatever it holds.
  return Command{"pkexec", {"apt-get", "install", "--yes", std::filesystem::absolute(package).string()}};
}

expected<void, std::string> start_detached(const Command& command) {
  std::vector<std::string> words;
  words.push_back(command.program);
  words.insert(words.end(), command.arguments.begin(), command.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // A session of its own: the installer outlives the program, which exits right after starting it, so it
  // must not keep the program's ports either (ChildStart leaves it only the standard descriptors).
  process::ChildStart child;
  child.add_flags(POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed = child.start(pid, command.program.c_str(), argv.data(), environ, /*search=*/true);
  if (failed != 0) return unexpected(std::error_code(failed, std::generic_category()).message());
  return {};
}

std::shared_ptr<Installer> system_installer() {
  return std::make_shared<SystemInstaller>();
}

}  // namespace vortiq::platform::installer
