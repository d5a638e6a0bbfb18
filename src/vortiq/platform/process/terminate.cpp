#include "vortiq/platform/process/terminate.hpp"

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
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) {
    if (errno == ENOSYS) ::kill(static_cast<pid_t>(pid), SIGKILL);
    return;
  }
  if (::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) {
    pollfd ended{fd, POLLIN, 0};
    while (::poll(&ended, 1, static_cast<int>(limit.count())) < 0 && errno == EINTR) {
    }
  }
  ::close(fd);
}

}  // namespace vortiq::platform::process
