#include "vortiq/platform/desktop/single_instance.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/platform/desktop/run_loop.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace vortiq::platform::desktop {
namespace {

namespace fs = std::filesystem;
using framework::Error;

constexpr std::size_t kMaxNotice = 1 << 20;
constexpr int kIoTimeoutSeconds = 2;
constexpr auto kConnectPatience = std::chrono::seconds(5);

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string safe_component(const std::string& identifier) {
  std::string name;
  for (char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  if (name.empty() || name == "." || name == "..") name = "app";
  return name;
}

// The folder must be ours alone: a folder someone else made (or a link to one) could hand our lock to them.
expected<void, Error> ensure_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(Error{os_error("cannot create " + folder.string())});
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return unexpected(Error{os_error("cannot inspect " + folder.string())});
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return unexpected(Error{folder.string() + " is not a private folder of this user"});
  }
  return {};
}

expected<sockaddr_un, Error> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) return unexpected(Error{"socket path too long: " + text});
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void set_timeouts(int fd, int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One line, without its "\n"; nullopt on a timeout, an error or a line longer than `limit`.
std::optional<std::string> read_line(int fd, std::size_t limit) {
  std::string line;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > limit) return std::nullopt;
  }
}

std::optional<SecondStart> parse_notice(const std::string& line) {
  auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  auto args = json.find("args");
  auto cwd = json.find("cwd");
  if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;
  SecondStart start;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    start.args.push_back(arg.get<std::string>());
  }
  start.cwd = cwd->get<std::string>();
  return start;
}

std::string notice_text(const SecondStart& start) {
  nlohmann::json json{{"args", start.args}, {"cwd", start.cwd}};
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Tells the running instance about this start and waits for its receipt.
void tell_running_instance(const sockaddr_un& address) {
  const auto deadline = std::chrono::steady_clock::now() + kConnectPatience;
  UniqueFd socket;
  // The holder binds its socket right after taking the lock; wait out that moment.
  while (true) {
    socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      std::fprintf(stderr, "%s\n", os_error("single instance: socket").c_str());
      return;
    }
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "%s\n", os_error("single instance: the running instance does not answer").c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  set_timeouts(socket.get(), 5);
  auto receipt = write_all(socket.get(), notice_text(this_start())) ? read_line(socket.get(), 16) : std::nullopt;
  if (receipt != "ok") std::fprintf(stderr, "single instance: the running instance did not confirm this start\n");
}

}  // namespace

struct InstanceLock::Impl {
  UniqueFd lock_file;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  fs::path socket_path;
  Notify notify;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      const char stop = 's';
      while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    if (listener) ::unlink(socket_path.c_str());
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "%s\n", os_error("single instance: poll").c_str());
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) answer(client.get());
    }
  }

  void answer(int client) {
    ucred peer{};
    socklen_t size = sizeof peer;
    // The folder is private already; this also turns away anyone who got a descriptor passed on.
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) return;
    set_timeouts(client, kIoTimeoutSeconds);
    auto line = read_line(client, kMaxNotice);
    if (!line) return;
    auto start = parse_notice(*line);
    if (!start) return;
    write_all(client, "ok\n");
    notify(std::move(*start));
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::~InstanceLock() = default;

fs::path InstanceLock::folder_for(const std::string& identifier) {
  const std::string name = safe_component(identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, error)) return fs::path(runtime) / name;
  return fs::path("/tmp") / (name + "-" + std::to_string(::getuid()));
}

expected<std::unique_ptr<InstanceLock>, Error> InstanceLock::acquire(const std::string& identifier, Notify notify) {
  const fs::path folder = folder_for(identifier);
  if (auto made = ensure_private_folder(folder); !made) return unexpected(std::move(made.error()));

  auto impl = std::make_unique<Impl>();
  impl->socket_path = folder / "instance.sock";
  auto address = socket_address(impl->socket_path);
  if (!address) return unexpected(std::move(address.error()));

  const fs::path lock_path = folder / "instance.lock";
  impl->lock_file = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock_file) return unexpected(Error{os_error("cannot open " + lock_path.string())});
  // The kernel drops this lock when the process ends, however it ends: no stale lock survives a crash.
  if (::flock(impl->lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return unexpected(Error{os_error("cannot lock " + lock_path.string())});
    tell_running_instance(*address);
    return std::unique_ptr<InstanceLock>();
  }

  ::unlink(impl->socket_path.c_str());  // left behind by an instance that crashed
  impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return unexpected(Error{os_error("single instance: socket")});
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(impl->listener.get(), 8) != 0) {
    return unexpected(Error{os_error("cannot listen on " + impl->socket_path.string())});
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return unexpected(Error{os_error("single instance: pipe")});
  impl->wake_read = UniqueFd(wake[0]);
  impl->wake_write = UniqueFd(wake[1]);
  impl->notify = std::move(notify);
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(impl)));
}

SecondStart this_start() {
  SecondStart start;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t begin = 0;
  while (begin < all.size()) {
    std::size_t end = all.find('\0', begin);
    if (end == std::string::npos) end = all.size();
    start.args.push_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  std::error_code error;
  start.cwd = fs::current_path(error).string();
  return start;
}

bool take_single_instance(const std::string& identifier, RunLoop& loop,
                          std::function<void(std::vector<std::string>, std::string)> notify,
                          std::unique_ptr<InstanceLock>& held) {
  auto lock = InstanceLock::acquire(identifier, [&loop, notify](SecondStart start) {
    loop.post([notify, start = std::move(start)] { notify(start.args, start.cwd); });
  });
  if (!lock) {
    std::fprintf(stderr, "single instance: %s; running without the lock\n", lock.error().message.c_str());
    return true;
  }
  if (*lock == nullptr) return false;
  held = std::move(*lock);
  return true;
}

}  // namespace vortiq::platform::desktop
