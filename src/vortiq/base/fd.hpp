// An owned file descriptor, and reading one to its end: what every module that works on raw files needs.
#pragma once

#include "vortiq/base/expected.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vortiq {

// Closes the descriptor it holds when it goes; -1 holds nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, for callers that must know whether the close (and so a delayed write error) failed:
  // the result of close(2), with errno set by it.
  int close() { return ::close(release()); }

 private:
  int fd_ = -1;
};

// Hands every chunk read from `fd` to `sink(const char*, std::size_t)` until the end; interrupted reads
// are retried. The error is the errno of the read that failed (a folder opens but does not read).
template <class Sink>
expected<void, int> read_to_end(int fd, Sink&& sink) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(errno);
    }
    if (n == 0) return {};
    sink(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Writes all `size` bytes of `data` to `fd`; interrupted writes are retried. The error is the errno of the
// write that failed (EIO for one that wrote nothing).
inline expected<void, int> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return unexpected(written < 0 ? errno : EIO);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Marks `fd` close-on-exec, for descriptors a library opens without the flag (Asio's sockets and accepted
// connections): a program started meanwhile by a library that does not close them must not inherit them.
inline void set_close_on_exec(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The bytes left to read from `fd`, as they are.
inline expected<std::string, int> read_all(int fd) {
  std::string content;
  VQ_TRY(read, read_to_end(fd, [&](const char* data, std::size_t size) { content.append(data, size); }));
  return content;
}

}  // namespace vortiq
