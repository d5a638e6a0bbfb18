// One running instance per user and identifier: a lock file and a Unix socket in a private folder
// ($XDG_RUNTIME_DIR/<identifier>, else /tmp/<identifier>-<uid>, mode 0700). A later start sends its
// arguments and working folder over the socket, takes the running instance's one-line answer (waiting a
// few seconds at most, so a hung instance cannot hang it) and leaves.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vortiq::platform::desktop {

struct SecondStart {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  using Notify = std::function<void(SecondStart)>;
  // Running instance, listener thread: the text sent back to a later start (one line; may be empty).
  using Answer = std::function<std::string()>;
  // Later start: what the running instance answered; not called when it did not answer in time.
  using Answered = std::function<void(std::string)>;

  // The lock of the running instance, or nullptr when another instance holds it and has been told about
  // this start. `notify` is called on a listener thread of the lock for every later start.
  static expected<std::unique_ptr<InstanceLock>, framework::Error> acquire(const std::string& identifier,
                                                                           Notify notify, Answer answer = {},
                                                                           Answered answered = {});
  // The folder that holds the lock and the socket (created on demand by `acquire`).
  static std::filesystem::path folder_for(const std::string& identifier);

  ~InstanceLock();  // stops listening and releases the lock
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  struct Impl;
  explicit InstanceLock(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class RunLoop;

// A platform's `acquire_single_instance`: takes the lock into `held` and has later starts reported on
// `loop`'s thread. False when another instance holds it; a lock that cannot be made is printed and the
// program runs without one. `answer` and `answered` are as for `InstanceLock::acquire`.
bool take_single_instance(const std::string& identifier, RunLoop& loop,
                          std::function<void(std::vector<std::string>, std::string)> notify,
                          std::unique_ptr<InstanceLock>& held, InstanceLock::Answer answer = {},
                          InstanceLock::Answered answered = {});

// This process's arguments (from /proc/self/cmdline) and working folder, as a later start reports them.
SecondStart this_start();

}  // namespace vortiq::platform::desktop
