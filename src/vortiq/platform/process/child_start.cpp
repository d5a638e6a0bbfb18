/*
 * Gathers the attributes and file actions of one posix_spawn call: the constructor sets up the
 * signal part, the caller adds its own moves and flags, and `start` launches with all of it. Flags
 * collect in a member and reach the attributes only at launch, so `add_flags` has to come before
 * `start`.
 */
#include "vortiq/platform/process/child_start.hpp"

#include <csignal>

namespace vortiq::platform::process {

ChildStart::ChildStart() {
  posix_spawn_file_actions_init(&actions_);
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attributes_, &defaults);
  flags_ = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

ChildStart::~ChildStart() {
  posix_spawnattr_destroy(&attributes_);
  posix_spawn_file_actions_destroy(&actions_);
}

void ChildStart::add_flags(short flags) {
  flags_ |= flags;
}

int ChildStart::start(pid_t& pid, const char* path, char* const argv[], char* const envp[], bool search) {
  // Last, so the caller's moves onto the standard descriptors have read their sources.
  if (int failed = posix_spawn_file_actions_addclosefrom_np(&actions_, 3); failed != 0) return failed;
  // Setting flags replaces the whole word, so the signal flags and the caller's go in together.
  if (int failed = posix_spawnattr_setflags(&attributes_, flags_); failed != 0) return failed;
  return search ? posix_spawnp(&pid, path, &actions_, &attributes_, argv, envp)
                : posix_spawn(&pid, path, &actions_, &attributes_, argv, envp);
}

}  // namespace vortiq::platform::process
