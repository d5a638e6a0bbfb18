// Descriptors a started program must not inherit, and what a started program holds open.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

namespace vortiq::testing {

// A loopback listener with one established connection, all three descriptors without close-on-exec, as a
// library may open them.
class InheritableSockets {
 public:
  InheritableSockets() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    accepted_ = ::accept(listener_, nullptr, nullptr);
  }
  ~InheritableSockets() {
    for (int fd : {accepted_, client_, listener_}) ::close(fd);
  }
  InheritableSockets(const InheritableSockets&) = delete;
  InheritableSockets& operator=(const InheritableSockets&) = delete;

  bool open() const { return listener_ >= 0 && client_ >= 0 && accepted_ >= 0; }

 private:
  int listener_ = -1;
  int client_ = -1;
  int accepted_ = -1;
};

// The descriptor numbers in the output of `ls -l /proc/self/fd`, leaving out the one ls itself reads that
// folder with.
inline std::set<int> descriptors_listed(const std::string& ls_output) {
  std::set<int> out;
  std::istringstream lines(ls_output);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name = line.rfind(' ', arrow - 1);
    const std::string target = line.substr(arrow + 4);
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;
    out.insert(std::stoi(line.substr(name + 1, arrow - name - 1)));
  }
  return out;
}

inline bool is_close_on_exec(int fd) {
  return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}

}  // namespace vortiq::testing
