#include "vortiq/platform/installer/installer.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace vortiq::platform::installer {

namespace {

class SystemInstaller final : public Installer {
 public:
  expected<void, std::string> start(const std::filesystem::path& package) override {
    return start_detached(install_command(package));
  }
};

struct SpawnAttributes {
  posix_spawnattr_t value;
  SpawnAttributes() { posix_spawnattr_init(&value); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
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

  SpawnAttributes attributes;
  // A session of its own: the installer outlives the program, which exits right after starting it.
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int failed =
      posix_spawnp(&pid, command.program.c_str(), nullptr, &attributes.value, argv.data(), environ);
  if (failed != 0) return unexpected(std::error_code(failed, std::generic_category()).message());
  return {};
}

std::shared_ptr<Installer> system_installer() {
  return std::make_shared<SystemInstaller>();
}

}  // namespace vortiq::platform::installer
