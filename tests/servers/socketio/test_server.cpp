#include "test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gtest/gtest.h>

#include <future>

namespace vortiq::servers::socketio::testing {

namespace {

Json query_map(std::string_view query) {
  Json out = Json::object();
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto part = query.substr(0, amp);
    const auto eq = part.find('=');
    out[std::string(part.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Sends 0..n-1 as "item", each once the one before found room, then "burst_done" with how many found none.
rt::Task<void> send_burst(Socket s, int n) {
  int lost = 0;
  for (int i = 0; i < n; ++i) {
    Args args;  // built before co_await: g++ 12 cannot hold an initializer list across it
    args.push_back(i);
    if (!co_await s.emit_waiting("item", std::move(args))) ++lost;
  }
  Args done;
  done.push_back(lost);
  s.emit("burst_done", done);
}

}  // namespace

TestServer::TestServer(Config config)
    : server(runtime.io(), std::move(config)),
      ns(server.add_namespace("/test", [this](Socket socket) -> std::optional<std::string> {
        const Json& auth = socket.handshake().auth;
        if (auth.is_object() && auth.value("refuse", false)) return "refused by test";
        {
          std::lock_guard lock(mu);
          ++connected;
        }
        socket.on("handshake", [](Socket s, Args, Ack ack) {
          const auto& hs = s.handshake();
          ack({Json{{"query", query_map(hs.query)},
                    {"raw_query", hs.query},
                    {"header", std::string(hs.header("X-Test").value_or(""))},
                    {"auth", hs.auth}}});
        });
        socket.on("echo", [](Socket s, Args args, Ack ack) {
          if (ack.requested())
            ack(std::move(args));
          else
            s.emit("echo", args);
        });
        socket.on("ask", [](Socket s, Args args, Ack) {
          s.emit_with_ack("question", args, std::chrono::milliseconds(300), [s](AckReply reply) {
            if (reply.status == AckStatus::Answered)
              s.emit("answer", {"answered", reply.args});
            else
              s.emit("answer", {"timeout", Json::array()});
          });
        });
        socket.on("broadcast", [this](Socket, Args args, Ack ack) {
          ns.emit("news", args);
          ack();
        });
        socket.on("broadcast_except", [this](Socket s, Args args, Ack ack) {
          ns.emit(Targets::except(s.id()), "news", args);
          ack();
        });
        socket.on("count", [this](Socket, Args, Ack ack) { ack({ns.count()}); });
        // Arrival order: "record" keeps its argument, "recorded" answers with all kept so far.
        auto kept = std::make_shared<Json>(Json::array());
        socket.on("record", [kept](Socket, Args args, Ack) { kept->push_back(args.at(0)); });
        socket.on("recorded", [kept](Socket, Args, Ack ack) { ack({*kept}); });
        // A task that sends `n` events as fast as the buffer lets it, then reports how many found no room.
        socket.on("burst", [this](Socket s, Args args, Ack) {
          const int n = args.at(0).get<int>();
          boost::asio::co_spawn(runtime.io(), send_burst(s, n), boost::asio::detached);
        });
        socket.on("bye", [](Socket s, Args, Ack) { s.disconnect(); });
        socket.on_disconnect([this](Socket, DisconnectReason reason) {
          std::lock_guard lock(mu);
          reasons.push_back(reason);
          cv.notify_all();
        });
        return std::nullopt;
      })) {
  const auto ec = server.listen();
  EXPECT_FALSE(ec) << ec.message();
  port = server.port();
  server.open_gate();
}

// Handlers queued by the stop must not outlive the members they record into: join the workers first.
TestServer::~TestServer() {
  server.stop();
  // The sessions close in handlers the stop queues, behind what their strands still run: let those run
  // before the runtime drops what is queued, or each open session and the server's core keep each other
  // alive.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto drain = [&] {
    auto drained = std::make_shared<std::promise<void>>();
    rt::post(runtime.io(), [drained] { drained->set_value(); });
    drained->get_future().wait_until(deadline);
  };
  do drain();
  while (ns.count() > 0 && std::chrono::steady_clock::now() < deadline);
  drain();
  runtime.stop();
}

bool TestServer::wait_for_reason(DisconnectReason reason, std::chrono::seconds limit) {
  std::unique_lock lock(mu);
  return cv.wait_for(lock, limit,
                     [&] { return std::find(reasons.begin(), reasons.end(), reason) != reasons.end(); });
}

std::size_t TestServer::connects() const {
  std::lock_guard lock(mu);
  return connected;
}

}  // namespace vortiq::servers::socketio::testing
