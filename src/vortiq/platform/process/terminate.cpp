#include "vortiq/platform/process/terminate.hpp"

#include "vortiq/base/fd.hpp"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vortiq::platform::process {

void terminate_process(std::uint32_t pid, std::chrono::milliseconds limit) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
  // Through a process descriptor the signal reaches the process that was looked up, never one that took
  // over its id meanwhile, and the descriptor tells when it has ended.
  const UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
  if (!fd) {
    if (errno == ENOSYS) ::kill(static_cast<pid_t>(pid), SIGKILL);
    return;
  }
  if (::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0) == 0) {
    pollfd ended{fd.get(), POLLIN, 0};
    while (::poll(&ended, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace vortiq::platform::process
