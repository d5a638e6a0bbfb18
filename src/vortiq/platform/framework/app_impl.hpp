// App's state, shared by its translation units.
#pragma once

#include "vortiq/platform/framework/event_hub.hpp"
#include "vortiq/platform/framework/framework.hpp"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vortiq::platform::framework::detail {

// Where replies go. Commands may answer after App is gone (a task still running): they then go nowhere.
class ReplyChannel {
 public:
  explicit ReplyChannel(Platform& platform) : platform_(&platform) {}
  void send(std::string_view window, std::string message);
  void close();

 private:
  std::mutex mutex_;
  Platform* platform_;
};

// One page call, answered exactly once: a call dropped without an answer is answered with an error.
Invocation make_invocation(std::shared_ptr<ReplyChannel> replies, std::string window, nlohmann::json id,
                           std::string command, nlohmann::json args);

std::filesystem::path default_data_dir(std::string_view identifier);
std::filesystem::path default_resource_dir();

// Everything App holds; App::Impl is this under its private name.
struct AppState {
  AppState(App& app, Context context, Platform& platform, AppCallbacks callbacks);
  ~AppState();

  // Runs `work` on the runtime's blocking pool; App's destructor waits for what is still running.
  void run_blocking(std::function<void()> work);

  void handle_program_command(Invocation invocation);
  void handle_plugin_command(Invocation invocation);
  // `unread_payload`: the payload's text when the message was read without it (see handle_page_message).
  void emit_from_page(Invocation& invocation, std::optional<std::string> unread_payload = std::nullopt);
  // A parsed bridge message: checked, then answered or handed to its command.
  void dispatch_page_message(std::string_view window, const PageOrigin& origin, nlohmann::json& message);
  void emit_to_window(Invocation& invocation);

  App& app;
  Context context;
  Platform& platform;
  AppCallbacks callbacks;
  std::filesystem::path data_dir;
  std::filesystem::path resource_dir;
  std::shared_ptr<detail::ReplyChannel> replies;
  detail::EventHub hub;

  std::mutex work_mutex;
  std::condition_variable work_done;
  int work_in_flight = 0;
};

}  // namespace vortiq::platform::framework::detail

namespace vortiq::platform::framework {

struct App::Impl : detail::AppState {
  using AppState::AppState;
};

}  // namespace vortiq::platform::framework
