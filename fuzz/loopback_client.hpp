// A plain blocking TCP client on loopback for the targets that fuzz a server in their own process: it sends
// what the fuzzer made, says it has no more to send, and reads the answer up to the server's close.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vortiq::fuzz {

// The servers answer only requests whose Host names their own port, which a run picks anew: a fuzzer's
// request says "{port}" where it goes.
inline std::string with_port(std::string_view bytes, std::uint16_t port) {
  constexpr std::string_view mark = "{port}";
  std::string out;
  for (auto at = bytes.find(mark); at != std::string_view::npos; at = bytes.find(mark)) {
    out.append(bytes.substr(0, at)).append(std::to_string(port));
    bytes.remove_prefix(at + mark.size());
  }
  return out.append(bytes);
}

class LoopbackClient {
 public:
  explicit LoopbackClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int failed = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (failed && errno == EINTR) {  // the connection goes on being made: wait for it
      pollfd ready{fd_, POLLOUT, 0};
      while (::poll(&ready, 1, 3000) < 0 && errno == EINTR) {
      }
      socklen_t size = sizeof failed;
      if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &failed, &size) != 0) failed = -1;
    }
    connected_ = failed == 0;
  }
  ~LoopbackClient() { ::close(fd_); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool connected() const { return connected_; }

  // False when the server closed the connection before taking all of it.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  // What arrived until `marker` was seen (included), the server closed, or `limit` passed.
  std::string read_until(std::string_view marker, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while ((marker.empty() || received_.find(marker) == std::string::npos) && !closed_ &&
           std::chrono::steady_clock::now() < deadline) {
      char buffer[16384];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
      // libFuzzer's timer signal interrupts a wait as the receive time-out does: neither is the end.
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
    }
    return received_;
  }
  // Everything up to the server's close; closed() tells whether it came within `limit`.
  std::string read_to_end(std::chrono::milliseconds limit) { return read_until({}, limit); }
  bool closed() const { return closed_; }
  void forget_received() { received_.clear(); }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace vortiq::fuzz
