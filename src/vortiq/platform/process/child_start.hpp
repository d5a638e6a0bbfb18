// How every program this one starts begins: with only its standard descriptors (0, 1 and 2; whatever else
// this program holds, listeners and connections included, is closed in the child), no blocked signals,
// and SIGPIPE and SIGCHLD at their defaults (this program ignores SIGPIPE, which a child would inherit).
#pragma once

#include <spawn.h>
#include <sys/types.h>

namespace vortiq::platform::process {

class ChildStart {
 public:
  ChildStart();
  ~ChildStart();
  ChildStart(const ChildStart&) = delete;
  ChildStart& operator=(const ChildStart&) = delete;

  // For the caller's own descriptor moves (dup2 onto 0, 1, 2), working folder and flags.
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attributes() { return &attributes_; }
  // Flags beside the signal settings this class makes (POSIX_SPAWN_SETSID, POSIX_SPAWN_SETPGROUP...).
  void add_flags(short flags);

  // Starts `path` (searched in PATH when `search`); every descriptor above 2 is closed after the caller's
  // actions. The result is posix_spawn's: 0, or the error number.
  int start(pid_t& pid, const char* path, char* const argv[], char* const envp[], bool search = false);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  short flags_ = 0;
};

}  // namespace vortiq::platform::process
