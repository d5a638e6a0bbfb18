/*
 * The first process of a user to lock a file becomes the running instance: it binds a Unix socket
 * beside that file and serves it on its own thread. A process that finds the lock taken connects
 * there, sends one JSON line with its arguments and working folder, and reads one receipt line
 * back. The lock must be taken before the socket file is touched, and the listener thread starts
 * last, when the state it reads is complete. Destruction goes the other way round: the thread
 * ends, the socket file goes, then the lock is released.
 */
#include "vortiq/platform/desktop/single_instance.hpp"

#include "vortiq/base/diag/diag.hpp"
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

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxNotice = 1 << 20;
constexpr std::size_t kMaxReceipt = 64 * 1024;
// Clients are served one at a time, so a silent one also holds up those behind it for this long.
constexpr auto kNoticePatience = std::chrono::seconds(2);   // running instance, reading a notice
constexpr auto kConnectPatience = std::chrono::seconds(5);  // later start, until the socket is bound
constexpr auto kAnswerPatience = std::chrono::seconds(3);   // later start, once connected
constexpr std::string_view kReceipt = "ok";

// Reads errno, so call it straight after the failing call, before another one overwrites it.
std::string os_error(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

std::string safe_component(const std::string& identifier) {
  std::string name;
  for (char c : identifier) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  // "my app/x" has become "my_app_x" by now, but dots pass the filter, and ".." as a component
  // would name the parent folder.
  if (name.empty() || name == "." || name == "..") name = "app";
  return name;
}

// The folder must be ours alone: a folder someone else made (or a link to one) could hand our lock to them.
expected<void, Error> ensure_private_folder(const fs::path& folder) {
  // EEXIST is the normal case after the first run; the checks below decide whether the existing
  // folder is acceptable.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return unexpected(Error{os_error("cannot create " + folder.string())});
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &info) != 0)
    return unexpected(Error{os_error("cannot inspect " + folder.string())});
  // The mask 077 selects the group and other bits: 0700 gives 0 and passes, 0755 gives 055 and is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return unexpected(Error{folder.string() + " is not a private folder of this user"});
  }
  return {};
}

expected<sockaddr_un, Error> socket_address(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // An equal size is refused too, because the terminating NUL copied below needs the last byte.
  if (text.size() >= sizeof(address.sun_path)) return unexpected(Error{"socket path too long: " + text});
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Bounds blocking sends and a blocking connect (a full backlog would otherwise wait for ever).
void set_send_timeout(int fd, Clock::duration limit) {
  // tv_usec must stay below a million, hence the split: 2500 ms becomes 2 s and 500000 us. A limit
  // under one microsecond would round to zero, which the kernel takes as no timeout.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
  timeval timeout{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // With MSG_NOSIGNAL a peer that has hung up gives an error here; without it SIGPIPE would end
    // the process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A stream socket may take only part of the data; the rest goes out in the next round.
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One line, without its "\n"; nullopt at `deadline`, on an error, at the end of the stream or for a line
// longer than `limit`. The deadline holds for the whole line, however slowly its bytes come.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string line;
  char buffer[4096];
  while (true) {
    // Computed afresh each round, so interruptions and slow bytes do not extend the wait. Rounding
    // up turns a remaining 0.4 ms into 1 ms, where rounding down would give up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return std::nullopt;
    // poll can report data that recv then does not find; MSG_DONTWAIT keeps that case from
    // blocking past the deadline.
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    // Bytes after the newline are dropped, which fits a protocol of one line each way per
    // connection.
    if (auto end = line.find('\n'); end != std::string::npos) {
      line.resize(end);
      return line;
    }
    if (line.size() > limit) return std::nullopt;
  }
}

// Arguments and paths may hold bytes that are not UTF-8, on which a plain dump throws; here they
// become replacement characters. Newlines inside strings are escaped, so the text stays on one
// line as read_line expects.
std::string json_text(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "ok", or "ok " and the answer as a JSON string when the running instance has one.
std::string receipt_text(const std::string& answer) {
  std::string text(kReceipt);
  if (!answer.empty()) text += " " + json_text(answer);
  return text + "\n";
}

// The answer of a receipt ("" for a bare one), nullopt when it is no receipt.
std::optional<std::string> parse_receipt(const std::string& line) {
  if (line == kReceipt) return std::string();
  if (!line.starts_with(std::string(kReceipt) + " ")) return std::nullopt;
  // Parsing without exceptions yields a discarded value for bad JSON, which the is_string test
  // rejects. The line ok "done" leaves "done" with its quotes to parse.
  auto json = nlohmann::json::parse(line.substr(kReceipt.size() + 1), nullptr, false);
  if (!json.is_string()) return std::nullopt;
  return json.get<std::string>();
}

// A notice counts as a whole or not at all: one argument that is not a string rejects it.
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
  return json_text(nlohmann::json{{"args", start.args}, {"cwd", start.cwd}}) + "\n";
}

// Tells the running instance about this start and waits a little for its receipt and answer.
void tell_running_instance(const sockaddr_un& address, const InstanceLock::Answered& answered) {
  const auto connect_deadline = Clock::now() + kConnectPatience;
  UniqueFd socket;
  // The holder binds its socket right after taking the lock; wait out that moment.
  while (true) {
    // Each try gets a new socket, since the state of one whose connect failed is not something to
    // rely on.
    socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      diag::err(os_error("single instance: socket"));
      return;
    }
    set_send_timeout(socket.get(), kAnswerPatience);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    // Tested after the attempt, so there is at least one. An attempt begun just before the end may
    // itself block for up to kAnswerPatience.
    if (Clock::now() >= connect_deadline) {
      diag::err(os_error("single instance: the running instance does not answer"));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Starts once connected, so time spent waiting for the socket is not taken from the answer; time
  // spent sending is.
  const auto deadline = Clock::now() + kAnswerPatience;
  auto line = write_all(socket.get(), notice_text(this_start()))
                  ? read_line(socket.get(), kMaxReceipt, deadline)
                  : std::nullopt;
  auto answer = line ? parse_receipt(*line) : std::nullopt;
  if (!answer) {
    diag::err("single instance: the running instance did not confirm this start");
    return;
  }
  if (answered) answered(std::move(*answer));
}

}  // namespace

// May be destroyed half built, when `acquire` fails or loses the lock. lock_file is declared first
// and so closed last.
struct InstanceLock::Impl {
  UniqueFd lock_file;
  UniqueFd listener;
  UniqueFd wake_read;
  UniqueFd wake_write;
  fs::path socket_path;
  Notify notify;
  Answer reply;
  std::thread thread;

  ~Impl() {
    if (thread.joinable()) {
      // The byte is never read, so a stop sent while a client is being answered still shows at the
      // next poll. The join waits for that client, and the lock must therefore not be destroyed
      // from a callback on the listener thread.
      const char stop = 's';
      while (::write(wake_write.get(), &stop, 1) < 0 && errno == EINTR) {
      }
      thread.join();
    }
    // A start that lost the lock has no listener and must leave the winner's socket file alone.
    // The lock is still held here, so this cannot remove the socket of a successor.
    if (listener) ::unlink(socket_path.c_str());
  }

  void serve() {
    while (true) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        diag::err(os_error("single instance: poll"));
        return;
      }
      // Looked at before the listener, so a stop wins over clients still waiting to connect.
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
    set_send_timeout(client, kNoticePatience);
    auto line = read_line(client, kMaxNotice, Clock::now() + kNoticePatience);
    if (!line) return;
    auto start = parse_notice(*line);
    if (!start) return;
    // The receipt goes out before notify, so a slow notify costs the later start nothing, while a
    // slow reply() uses up its patience. A failed write is ignored: the start happened and is
    // reported even if its sender has stopped waiting.
    write_all(client, receipt_text(reply ? reply() : std::string()));
    notify(std::move(*start));
  }
};

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting Impl needs its complete type.
InstanceLock::~InstanceLock() = default;

// For "my app" and user 1000 this gives my_app under the runtime folder, or /tmp/my_app-1000; /tmp
// is shared between users, hence the number. A relative XDG_RUNTIME_DIR is ignored, as it would
// depend on the working folder.
fs::path InstanceLock::folder_for(const std::string& identifier) {
  const std::string name = safe_component(identifier);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime != nullptr && runtime[0] == '/' && fs::is_directory(runtime, error))
    return fs::path(runtime) / name;
  return fs::path("/tmp") / (name + "-" + std::to_string(::getuid()));
}

expected<std::unique_ptr<InstanceLock>, Error> InstanceLock::acquire(const std::string& identifier,
                                                                     Notify notify, Answer answer,
                                                                     Answered answered) {
  const fs::path folder = folder_for(identifier);
  VQ_TRY_VOID(ensure_private_folder(folder));

  auto impl = std::make_unique<Impl>();
  impl->socket_path = folder / "instance.sock";
  VQ_TRY(address, socket_address(impl->socket_path));

  const fs::path lock_path = folder / "instance.lock";
  // A flock belongs to the open file, so a child program inheriting the descriptor would keep the
  // lock after this process ends; O_CLOEXEC prevents that. O_NOFOLLOW makes the open fail on a
  // link.
  impl->lock_file = UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!impl->lock_file) return unexpected(Error{os_error("cannot open " + lock_path.string())});
  // The kernel drops this lock when the process ends, however it ends: no stale lock survives a crash.
  if (::flock(impl->lock_file.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK alone means that another process holds the lock.
    if (errno != EWOULDBLOCK) return unexpected(Error{os_error("cannot lock " + lock_path.string())});
    tell_running_instance(*address, answered);
    // Null even when the running instance did not confirm: the lock is held, so this start has to
    // leave either way.
    return std::unique_ptr<InstanceLock>();
  }

  ::unlink(impl->socket_path.c_str());  // left behind by an instance that crashed
  impl->listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl->listener) return unexpected(Error{os_error("single instance: socket")});
  // bind fails on a path that exists, even a dead socket file, hence the unlink above. That must
  // stay behind the flock, or it would cut off a live instance.
  if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(impl->listener.get(), 8) != 0) {
    return unexpected(Error{os_error("cannot listen on " + impl->socket_path.string())});
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return unexpected(Error{os_error("single instance: pipe")});
  impl->wake_read = UniqueFd(wake[0]);
  impl->wake_write = UniqueFd(wake[1]);
  impl->notify = std::move(notify);
  impl->reply = std::move(answer);
  // The raw pointer stays valid when the unique_ptr moves into the InstanceLock, and Impl's
  // destructor joins the thread before the object goes.
  impl->thread = std::thread([raw = impl.get()] { raw->serve(); });
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(impl)));
}

SecondStart this_start() {
  SecondStart start;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::size_t begin = 0;
  // Each argument ends in a NUL, so "app\0\0" gives "app" and an empty argument. An unreadable
  // file gives no arguments.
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
                          std::unique_ptr<InstanceLock>& held, InstanceLock::Answer answer,
                          InstanceLock::Answered answered) {
  auto lock = InstanceLock::acquire(
      identifier,
      [&loop, notify](SecondStart start) {
        // Runs on the listener thread and only posts, so notify itself runs on the loop. The loop
        // is held by reference and must outlive the lock.
        loop.post([notify, start = std::move(start)] { notify(start.args, start.cwd); });
      },
      std::move(answer), std::move(answered));
  // Three outcomes: an error lets the program run with `held` untouched, a null lock means another
  // instance has it, and a lock is kept in `held`.
  if (!lock) {
    diag::errf("single instance: %s; running without the lock", lock.error().message.c_str());
    return true;
  }
  if (*lock == nullptr) return false;
  held = std::move(*lock);
  return true;
}

}  // namespace vortiq::platform::desktop
