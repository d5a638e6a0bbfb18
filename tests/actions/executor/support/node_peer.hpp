// A socket.io-client peer (tests/peers/step_peer.js) in a child process, driven line by line.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vortiq::testing {

class NodePeer {
 public:
  // `header`: the value of "vq-used-integrations" as sent (no header when none). Waits for the connect,
  // or its refusal (then connected() is false). `nsp` may carry a query: "/widgets?screen=3".
  NodePeer(std::uint16_t port, std::string_view nsp, std::optional<std::string> header = std::nullopt);
  // Any other Node script under tests/ that speaks in JSON lines (no connect awaited): `script` is its path
  // below tests/.
  static std::unique_ptr<NodePeer> script(std::string_view script, std::vector<std::string> args);
  ~NodePeer();  // closes its input, which ends the peer, and reaps it
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  const std::string& id() const { return id_; }
  bool connected() const { return !id_.empty(); }

  void emit(std::string_view event, nlohmann::json args = nlohmann::json::array());
  void emit_with_ack(std::string_view event, nlohmann::json args = nlohmann::json::array());
  void ack(std::int64_t n, nlohmann::json args = nlohmann::json::array());
  void disconnect();
  // One JSON command line to the script.
  void send(const nlohmann::json& command);

  // The next line the peer printed whose "event" is `event`, skipping others; none within a guard time
  // that only a failure reaches.
  std::optional<nlohmann::json> next(std::string_view event,
                                     std::chrono::seconds limit = std::chrono::seconds(20));
  // Whether a line of that event arrives within `wait` (for "nothing arrives" checks, after a barrier).
  std::optional<nlohmann::json> poll(std::string_view event, std::chrono::milliseconds wait);
  // The next line whose "event" is one of `events`, keeping lines of other events: how those events
  // arrived relative to each other.
  std::optional<nlohmann::json> next_of(const std::vector<std::string_view>& events,
                                        std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  NodePeer() = default;
  void start(std::vector<std::string> args);
  void read_lines();
  std::optional<nlohmann::json> next_within(const std::vector<std::string_view>& events,
                                            std::chrono::milliseconds wait);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<nlohmann::json> lines_;
  bool ended_ = false;
  std::string id_;
};

}  // namespace vortiq::testing
