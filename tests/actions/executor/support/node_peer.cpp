/*
 * Runs a Node script as a child process and exchanges JSON lines with it over two pipes. Commands
 * are written straight to the child's stdin, while a reader thread parses its stdout into a queue
 * shared under one mutex. Waiting calls search that queue for an event name and sleep on the
 * condition variable until a line arrives, the child's output ends or time runs out. Destruction
 * closes the child's input first, then reaps it, then joins the reader.
 */
#include "node_peer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace vortiq::testing {

NodePeer::NodePeer(std::uint16_t port, std::string_view nsp, std::optional<std::string> header) {
  std::vector<std::string> args = {"node", VORTIQ_SOURCE_DIR "/tests/peers/step_peer.js",
                                   std::to_string(port), std::string(nsp)};
  // Sent as a JSON string so that an empty header, passed as two quote characters, differs from no
  // argument at all. Bytes that are not valid UTF-8 are dropped instead of making dump throw.
  if (header)
    args.push_back(nlohmann::json(*header).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore));
  start(std::move(args));
  // A refused connection ends the wait at once: the peer reports "#connect_error" instead.
  std::unique_lock lock(mutex_);
  // The connect line is taken out of the queue, so later waits never see it; lines queued before
  // it stay. On a refusal, an early exit or a timeout id_ stays empty, which is what connected()
  // tests.
  arrived_.wait_for(lock, std::chrono::seconds(20), [this] {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      const auto event = it->is_object() ? it->value("event", "") : "";
      if (event == "#connect") id_ = (*it)["args"][0].get<std::string>();
      if (event == "#connect" || event == "#connect_error") {
        lines_.erase(it);
        return true;
      }
    }
    return ended_;
  });
}

std::unique_ptr<NodePeer> NodePeer::script(std::string_view script, std::vector<std::string> args) {
  std::unique_ptr<NodePeer> peer(new NodePeer());
  args.insert(args.begin(), {"node", VORTIQ_SOURCE_DIR "/tests/" + std::string(script)});
  peer->start(std::move(args));
  return peer;
}

void NodePeer::start(std::vector<std::string> args) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  // The child must drop its copy of in[1], or it would never see end of input when the parent
  // closes its own.
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("node", argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
  reader_ = std::thread([this] { read_lines(); });
}

NodePeer::~NodePeer() {
  ::close(to_child_);
  // Up to 500 polls 10 ms apart give the child about five seconds to exit by itself before it is
  // killed.
  bool exited = false;
  for (int i = 0; i < 500 && !exited; ++i) {
    exited = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
    if (!exited) ::usleep(10000);
  }
  if (!exited) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // The reader stops at end of output, so the join comes after the child is gone and before its
  // descriptor is closed.
  reader_.join();
  ::close(from_child_);
}

void NodePeer::send(const nlohmann::json& command) {
  const std::string line = command.dump() + "\n";
  (void)!::write(to_child_, line.data(), line.size());
}

void NodePeer::emit(std::string_view event, nlohmann::json args) {
  send({{"op", "emit"}, {"event", event}, {"args", std::move(args)}});
}
void NodePeer::emit_with_ack(std::string_view event, nlohmann::json args) {
  send({{"op", "emitWithAck"}, {"event", event}, {"args", std::move(args)}});
}
void NodePeer::ack(std::int64_t n, nlohmann::json args) {
  send({{"op", "ack"}, {"n", n}, {"args", std::move(args)}});
}
void NodePeer::disconnect() {
  send({{"op", "disconnect"}});
}

void NodePeer::read_lines() {
  std::string pending;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    // One read may hold several lines or part of one: after {"a":1}, a newline and {"b" the first
    // is queued and {"b" waits for more.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      // Unparsable text becomes a discarded value instead of an exception; the searches pass over
      // it because it is not an object.
      auto line = nlohmann::json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      arrived_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  arrived_.notify_all();
}

std::optional<nlohmann::json> NodePeer::poll(std::string_view event, std::chrono::milliseconds wait) {
  return next_within({event}, wait);
}

std::optional<nlohmann::json> NodePeer::next_of(const std::vector<std::string_view>& events,
                                                std::chrono::seconds limit) {
  return next_within(events, limit);
}

std::optional<nlohmann::json> NodePeer::next_within(const std::vector<std::string_view>& events,
                                                    std::chrono::milliseconds wait) {
  const auto wanted = [&events](const nlohmann::json& line) {
    if (!line.is_object()) return false;
    const std::string name = line.value("event", "");
    return std::find(events.begin(), events.end(), name) != events.end();
  };
  std::unique_lock lock(mutex_);
  // Fixed once, so lines of other events wake the wait without extending it.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (auto it = lines_.begin(); it != lines_.end(); ++it) {
      if (wanted(*it)) {
        auto found = std::move(*it);
        lines_.erase(it);
        return found;
      }
    }
    // The queue is searched before ended_ is looked at, so lines left by an exited child can still
    // be fetched.
    if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (ended_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
  }
}

std::optional<nlohmann::json> NodePeer::next(std::string_view event, std::chrono::seconds limit) {
  return poll(event, limit);
}

}  // namespace vortiq::testing
