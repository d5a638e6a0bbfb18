/*
 * Tracks commands in flight and keeps the integration log, the namespace-to-socket table and the
 * registered namespace, each under its own mutex. A command takes an id and stores its sender
 * under it; finish then fires the sender, or abandon drops it, and the id returns to the pool.
 * Both ensure that an id is not reusable while its old entry exists. The log and table callbacks
 * run with the lock held, so they must not call back into the same part.
 */
#include "vortiq/actions/executor/command/state.hpp"

#include <utility>

namespace vortiq::actions::executor::command {

CommandsState::CommandsState(std::uint64_t max_command_id) : ids_(max_command_id) {}

std::optional<std::uint64_t> CommandsState::take_command_id() {
  std::lock_guard lock(ids_mutex_);
  return ids_.take();
}

void CommandsState::insert_pending(std::uint64_t id, Completion::Sender done) {
  std::optional<Completion::Sender> replaced;  // dropped after the unlock, closing the older step's signal
  std::lock_guard lock(pending_mutex_);
  if (auto it = pending_.find(id); it != pending_.end()) {
    // The old sender is moved out first; assigning over it would destroy it, and signal its step,
    // under the lock.
    replaced.emplace(std::move(it->second));
    it->second = std::move(done);
  } else {
    pending_.emplace(id, std::move(done));
  }
}

// The entry goes before the id. If 7 were returned first, a new command could take 7 and lose its
// own entry to this erase. The two locks are never held together, so their order is kept.
void CommandsState::abandon(std::uint64_t id) {
  {
    std::lock_guard lock(pending_mutex_);
    pending_.erase(id);
  }
  std::lock_guard lock(ids_mutex_);
  ids_.give_back(id);
}

bool CommandsState::finish(std::uint64_t id) {
  // The ids stay locked until the entry is gone: otherwise a new command could take the id and have its
  // own fresh entry fired by this completion.
  std::lock_guard ids_lock(ids_mutex_);
  // True from give_back means the id was already free: a second finish(7) stops here unless 7 was
  // taken again.
  if (ids_.give_back(id)) return false;
  // Moved out so that it fires after the pending lock is released; the ids lock is still held
  // then.
  std::optional<Completion::Sender> done;
  {
    std::lock_guard lock(pending_mutex_);
    if (auto it = pending_.find(id); it != pending_.end()) {
      done.emplace(std::move(it->second));
      pending_.erase(it);
    }
  }
  // A step whose receiver is gone refuses the value; nothing to do then.
  if (done) (void)done->send({});
  return true;
}

std::vector<std::uint64_t> CommandsState::pending_ids() const {
  std::lock_guard lock(pending_mutex_);
  std::vector<std::uint64_t> ids;
  ids.reserve(pending_.size());
  for (const auto& [id, done] : pending_) ids.push_back(id);
  return ids;
}

void CommandsState::append_log(std::string line, const std::function<void(const std::string&)>& publish) {
  std::lock_guard lock(log_mutex_);
  log_.push_back(cut_utf8(std::move(line), kLogLineBytes));
  // Each call adds one line, so removing one is enough: the 1001st line pushes out the first.
  if (log_.size() > kLogLines) log_.pop_front();
  if (publish) publish(log_.back());
}

void CommandsState::with_log(const std::function<void(const std::deque<std::string>&)>& publish) const {
  std::lock_guard lock(log_mutex_);
  // Called unchecked, unlike in append_log, so an empty function throws here.
  publish(log_);
}

void CommandsState::set_namespace_socket(const std::string& nsp, const socketio::SocketId& socket) {
  std::lock_guard lock(table_mutex_);
  table_[nsp] = socket;
}

void CommandsState::remove_namespace_socket(const std::string& nsp, const socketio::SocketId& socket) {
  std::lock_guard lock(table_mutex_);
  if (auto it = table_.find(nsp); it != table_.end() && it->second == socket) table_.erase(it);
}

std::optional<socketio::SocketId> CommandsState::namespace_socket(const std::string& nsp) const {
  std::lock_guard lock(table_mutex_);
  if (auto it = table_.find(nsp); it != table_.end()) return it->second;
  return std::nullopt;
}

void CommandsState::with_namespace_socket(
    const std::string& nsp, const std::function<void(const std::optional<socketio::SocketId>&)>& fn) const {
  std::lock_guard lock(table_mutex_);
  std::optional<socketio::SocketId> found;
  if (auto it = table_.find(nsp); it != table_.end()) found = it->second;
  // fn runs even when there is no entry, and then gets an empty optional.
  fn(found);
}

void CommandsState::set_integrations(socketio::Namespace nsp) {
  std::lock_guard lock(nsp_mutex_);
  integrations_ = std::move(nsp);
}

std::optional<socketio::Namespace> CommandsState::integrations() const {
  std::lock_guard lock(nsp_mutex_);
  return integrations_;
}

std::shared_ptr<CommandsState> commands_state() {
  static const auto state = std::make_shared<CommandsState>();
  return state;
}

std::string cut_utf8(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // With bytes 61 C3 A9 and a limit of 2, text[2] is the continuation byte A9, so end moves back
  // to 1 and only 61 stays. The early return guarantees that text[limit] exists.
  std::size_t end = limit;
  // Back off continuation bytes so the cut falls before a sequence's lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace vortiq::actions::executor::command
