// The command executor's process-wide record: the integration log, the command ids with their pending
// completions, the namespace-to-socket table, and the "/integrations" namespace once it is registered.
// Each part has its own short lock; whoever needs the ids and the pending map takes the ids first.
#pragma once

#include "vortiq/rt/id_pool.hpp"
#include "vortiq/rt/oneshot.hpp"
#include "vortiq/servers/socketio/server.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::actions::executor::command {

namespace socketio = servers::socketio;

using Completion = rt::Oneshot<>;

inline constexpr std::size_t kLogLines = 1000;
// A process may send lines of any length; the log keeps this many bytes of each.
inline constexpr std::size_t kLogLineBytes = 4096;

class CommandsState {
 public:
  explicit CommandsState(std::uint64_t max_command_id = std::numeric_limits<std::uint64_t>::max() - 1);
  CommandsState(const CommandsState&) = delete;
  CommandsState& operator=(const CommandsState&) = delete;

  // --- commands ---
  std::optional<std::uint64_t> take_command_id();
  // Replaces an earlier entry under the same id (its step then sees its signal dropped).
  void insert_pending(std::uint64_t id, Completion::Sender done);
  // A command that never went out: its entry goes and its id returns.
  void abandon(std::uint64_t id);
  // Gives the id back; when it was in use, removes its pending entry and fires the signal. False when
  // the id was free already (nothing happened).
  bool finish(std::uint64_t id);
  std::vector<std::uint64_t> pending_ids() const;

  // --- log ---
  // Appends the line (cut to kLogLineBytes on a character boundary), drops the oldest beyond kLogLines and
  // calls `publish` with the stored line while still holding the log, so publications keep log order.
  void append_log(std::string line, const std::function<void(const std::string&)>& publish);
  // Calls `publish` with every line, oldest first, under the log's lock.
  void with_log(const std::function<void(const std::deque<std::string>&)>& publish) const;

  // --- namespace table ---
  void set_namespace_socket(const std::string& nsp, const socketio::SocketId& socket);
  // Removes the entry only while it still names `socket`: a later process of the same namespace keeps it.
  void remove_namespace_socket(const std::string& nsp, const socketio::SocketId& socket);
  std::optional<socketio::SocketId> namespace_socket(const std::string& nsp) const;
  // Runs fn with the entry (if any) under the table's lock.
  void with_namespace_socket(const std::string& nsp,
                             const std::function<void(const std::optional<socketio::SocketId>&)>& fn) const;

  // --- the namespace ---
  void set_integrations(socketio::Namespace nsp);
  std::optional<socketio::Namespace> integrations() const;

 private:
  mutable std::mutex ids_mutex_;  // then pending_mutex_, never the other way round
  rt::IdPool ids_;
  mutable std::mutex pending_mutex_;
  std::map<std::uint64_t, Completion::Sender> pending_;

  mutable std::mutex log_mutex_;
  std::deque<std::string> log_;

  mutable std::mutex table_mutex_;
  std::map<std::string, socketio::SocketId> table_;

  mutable std::mutex nsp_mutex_;
  std::optional<socketio::Namespace> integrations_;
};

// The process-wide record, made on first use.
std::shared_ptr<CommandsState> commands_state();

// The first bytes of `text` up to `limit`, never splitting a UTF-8 sequence.
std::string cut_utf8(std::string text, std::size_t limit);

}  // namespace vortiq::actions::executor::command
