// One connection to the donation service's push socket. Every frame either way is a binary WebSocket
// frame holding compact JSON; the program's frames are {"message":{"event","payload","time","type":1}}.
//
// After the opening handshake: "auth" with the push token, then "subscribe" to "widget:<id>",
// "user:widgets:notification:<userId>" and "user:widgets:<userId>" (the userId as JSON text), all four with
// one "time" (Unix seconds). Then "ping" is answered with "pong" (payload and time copied), and every
// "notification:show" is confirmed with "confirmation" (payload = the frame's "id") right after its donation
// (message.payload.data.data, when an object) has been handed on as its own task.
#pragma once

#include "vortiq/misc/watched/watched.hpp"
#include "vortiq/records/connection_state/connection_state.hpp"
#include "vortiq/rt/task.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace vortiq::live::livepix {

struct SocketOptions {
  std::string url;                             // ws:// or wss:// address, path included
  std::chrono::seconds handshake_timeout{10};  // connect, TLS and WebSocket handshake, each
  std::chrono::seconds idle_timeout{60};       // silence (answered keep-alive pings included) that ends it
  // Each donation's pix payload; runs as a task of its own.
  std::function<rt::Task<void>(nlohmann::json pix)> on_donation;
  // Called once the four opening frames are out.
  std::function<void()> on_subscribed;
};

// The four opening frames, in sending order.
std::vector<std::string> livepix_opening_frames(const nlohmann::json& token_answer,
                                                const nlohmann::json& widget_answer,
                                                const std::string& widget_id, std::int64_t unix_seconds);
// The frame that answers a received one ("ping" -> pong, "notification:show" -> confirmation), if any.
std::optional<std::string> livepix_answer_frame(const nlohmann::json& received);
// The pix payload of a donation object: amount, currency, username, message (null where absent).
nlohmann::json livepix_pix_payload(const nlohmann::json& donation);

// Runs one connection to its end (a close, an error, a time-out, or cancellation of the awaiting task).
rt::Task<void> livepix_init(SocketOptions options, nlohmann::json token_answer, nlohmann::json widget_answer,
                            std::string widget_id);

}  // namespace vortiq::live::livepix
