#include "vortiq/base/diag/diag.hpp"
#include "vortiq/platform/framework/app_impl.hpp"
#include "vortiq/platform/framework/json_text.hpp"

#include "vortiq/hub/window_events/window_events.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/json/write.hpp"

#include <atomic>
#include <cstdio>

namespace vortiq::platform::framework {

namespace window_events = hub::window_events;

namespace detail {
namespace {

constexpr std::string_view kLiveSiteWindow = "service-browser";
constexpr std::string_view kEmit = "plugin:event|emit";
// Far above any message the pages send; keeps a hostile page from exhausting the stack.
constexpr int kMaxMessageDepth = 512;

bool live_site_may_emit(std::string_view event) {
  return event == window_events::tiktok::kEvent || event == window_events::tiktok::kLiveStatus;
}

// Nothing to answer (no call id to answer by): the message is told on standard error instead of vanishing.
void log_unread(std::string_view window, std::string_view why) {
  diag::errf("page message from window %.*s dropped: %.*s", static_cast<int>(window.size()), window.data(),
             static_cast<int>(why.size()), why.data());
}

std::string reply_text(const nlohmann::json& id, bool ok, const nlohmann::json& value) {
  auto text = write_compact(value);
  if (!text) {
    ok = false;
    text = nlohmann::json(text.error().message).dump();
  }
  std::string reply;
  reply.reserve(48 + text->size());  // one allocation, not one per append
  reply.append(R"({"kind":"reply","id":)");
  if (!json::append_library_compact(reply, id)) reply += id.dump();
  reply.append(R"(,"ok":)").append(ok ? "true" : "false").append(R"(,"value":)").append(*text).push_back('}');
  return reply;
}

struct PendingReply {
  std::shared_ptr<ReplyChannel> replies;
  std::string window;
  nlohmann::json id;
  std::string command;
  std::atomic<bool> answered{false};

  void answer(bool ok, const nlohmann::json& value) {
    if (answered.exchange(true)) return;
    replies->send(window, reply_text(id, ok, value));
  }
  ~PendingReply() {
    if (!answered) replies->send(window, reply_text(id, false, "Command " + command + " gave no answer"));
  }
};

// An emit's payload as compact JSON text; one sent without a payload carries null.
expected<std::string, Error> payload_text(const Invocation& invocation) {
  const auto at = invocation.args.find("payload");
  return at == invocation.args.end() ? expected<std::string, Error>(std::string("null")) : write_compact(*at);
}

}  // namespace

void ReplyChannel::send(std::string_view window, std::string message) {
  std::lock_guard lock(mutex_);
  if (platform_ != nullptr) platform_->send_to_page(window, std::move(message));
}

void ReplyChannel::close() {
  std::lock_guard lock(mutex_);
  platform_ = nullptr;
}

Invocation make_invocation(std::shared_ptr<ReplyChannel> replies, std::string window, nlohmann::json id,
                           std::string command, nlohmann::json args) {
  auto pending = std::make_shared<PendingReply>();
  pending->replies = std::move(replies);
  pending->window = window;
  pending->id = std::move(id);
  pending->command = command;
  Invocation invocation;
  invocation.command = std::move(command);
  invocation.args = std::move(args);
  invocation.window = std::move(window);
  invocation.respond = [pending](bool ok, const nlohmann::json& value) { pending->answer(ok, value); };
  return invocation;
}

}  // namespace detail

void detail::AppState::emit_from_page(Invocation& invocation, std::optional<std::string> unread_payload) {
  const auto* event = invocation.args.contains("event") ? &invocation.args["event"] : nullptr;
  if (event == nullptr || !event->is_string()) {
    invocation.respond(false, "missing event name");
    return;
  }
  const auto& name = event->get_ref<const std::string&>();
  if (!is_valid_event_name(name)) {
    invocation.respond(false, "invalid event name: " + name);
    return;
  }
  if (invocation.window == detail::kLiveSiteWindow && !detail::live_site_may_emit(name)) {
    invocation.respond(true, nullptr);  // dropped without a word: the live site has no say in other events
    return;
  }
  if (unread_payload) {
    hub.publish(name, std::move(*unread_payload), invocation.window, true);
    invocation.respond(true, nullptr);
    return;
  }
  auto payload = payload_text(invocation);
  if (!payload) {
    invocation.respond(false, payload.error().message);
    return;
  }
  // The parsed payload goes along with its text, so that a listener does not read it once more.
  std::shared_ptr<const nlohmann::json> value;
  if (auto at = invocation.args.find("payload"); at != invocation.args.end())
    value = std::make_shared<const nlohmann::json>(std::move(*at));
  hub.publish(name, std::move(*payload), invocation.window, true, std::move(value));
  invocation.respond(true, nullptr);
}

// An event for the pages of one window (by label), as `emit` checks it; no back-end listener receives it.
void detail::AppState::emit_to_window(Invocation& invocation) {
  const auto* target = invocation.args.contains("target") ? &invocation.args["target"] : nullptr;
  const auto* event = invocation.args.contains("event") ? &invocation.args["event"] : nullptr;
  if (target == nullptr || !target->is_string() || target->get_ref<const std::string&>().empty()) {
    invocation.respond(false, "missing target window");
    return;
  }
  if (event == nullptr || !event->is_string() || !is_valid_event_name(event->get_ref<const std::string&>())) {
    invocation.respond(false, "missing or invalid event name");
    return;
  }
  auto payload = payload_text(invocation);
  if (!payload) {
    invocation.respond(false, payload.error().message);
    return;
  }
  hub.publish_to_window(target->get<std::string>(), event->get<std::string>(), std::move(*payload),
                        invocation.window);
  invocation.respond(true, nullptr);
}

namespace detail {
namespace {

// Read as the Socket.IO peers' text is: a string the page cut inside a surrogate pair (a comment ending
// inside an emoji) loses that character, not the message.
expected<nlohmann::json, std::string> read_page_message(std::string_view message) {
  auto parsed = vortiq::json::parse_peer_value(message, kMaxMessageDepth);
  if (!parsed) return unexpected(std::string(parsed.error().text()));
  if (!parsed->is_object()) return unexpected(std::string("not an object"));
  return std::move(*parsed);
}

bool is_emit(const nlohmann::json& message) {
  const auto kind = message.find("kind");
  const auto cmd = message.find("cmd");
  return kind != message.end() && *kind == "invoke" && cmd != message.end() && *cmd == kEmit;
}

void refuse_not_allowed(Invocation& invocation) {
  invocation.respond(false, "Command " + invocation.command + " not allowed by ACL");
}

// What a message that does not read in full still tells when read only as deep as its call: which call it
// is, and an emit's event and payload text (skipped, so it counts no depth). The reading stops at the first
// fault; `whole` when there was none.
struct Envelope {
  std::optional<std::string> kind;
  std::optional<nlohmann::json> id;  // a numeric one
  std::optional<std::string> cmd;
  std::optional<std::string> event;
  std::optional<std::string_view> payload;
  bool whole = false;

  // An emit whose one fault is its payload: that is for the payload's listeners to judge.
  bool emit_with_unread_payload() const {
    return whole && kind == "invoke" && id && cmd == kEmit && event && payload;
  }
};

// A member that should be a string: nullopt when it is something else.
json::Status read_string_member(json::TextReader& r, std::optional<std::string>& out) {
  out.reset();
  auto kind = r.peek();
  if (!kind) return json::fail(std::move(kind).error());
  if (*kind != json::Kind::string) return r.skip();
  auto text = r.scalar();
  if (!text) return json::fail(std::move(text).error());
  out = std::string(text->s);
  return {};
}

json::Status read_envelope_args(json::TextReader& r, std::string_view message, Envelope& envelope) {
  auto kind = r.peek();
  if (!kind) return json::fail(std::move(kind).error());
  if (*kind != json::Kind::object) return r.skip();
  VQ_TRY_VOID(r.begin_object());
  for (;;) {
    auto key = r.next_key();
    if (!key) return json::fail(std::move(key).error());
    if (!*key) return {};
    if (**key == "event") {
      VQ_TRY_VOID(read_string_member(r, envelope.event));
    } else if (**key == "payload") {
      if (auto at = r.peek(); !at) return json::fail(std::move(at).error());
      const std::size_t start = r.mark().offset;
      VQ_TRY_VOID(r.skip());
      envelope.payload = message.substr(start, r.mark().offset - start);
    } else if (auto skipped = r.skip(); !skipped) {
      return skipped;
    }
  }
}

Envelope read_envelope(std::string_view message) {
  Envelope envelope;
  json::TextReader r(message);
  r.replace_lone_surrogates(true);
  const auto members = [&]() -> json::Status {
    VQ_TRY_VOID(r.begin_object());
    for (;;) {
      auto key = r.next_key();
      if (!key) return json::fail(std::move(key).error());
      if (!*key) return r.finish();
      const std::string name(**key);
      json::Status read;
      if (name == "kind") {
        read = read_string_member(r, envelope.kind);
      } else if (name == "cmd") {
        read = read_string_member(r, envelope.cmd);
      } else if (name == "args") {
        read = read_envelope_args(r, message, envelope);
      } else if (name == "id") {
        envelope.id.reset();
        auto kind = r.peek();
        if (kind && *kind == json::Kind::number) {
          auto id = r.value();
          if (id) envelope.id = std::move(*id);
          read = id ? json::Status() : json::fail(std::move(id).error());
        } else {
          read = kind ? r.skip() : json::fail(std::move(kind).error());
        }
      } else {
        read = r.skip();
      }
      if (!read) return read;
    }
  };
  envelope.whole = members().has_value();
  return envelope;
}

void answer_malformed(ReplyChannel& replies, std::string_view window, const nlohmann::json& id,
                      std::string_view why) {
  replies.send(window, reply_text(id, false, "malformed invoke: " + std::string(why)));
}

// A call the page waits for is always answered, also when it cannot be read; anything else is told.
void refuse_unreadable(ReplyChannel& replies, std::string_view window, const Envelope& envelope,
                       std::string_view why) {
  if (envelope.kind != "invoke" || !envelope.id) return log_unread(window, why);
  answer_malformed(replies, window, *envelope.id, why);
}

}  // namespace

void AppState::dispatch_page_message(std::string_view window, const PageOrigin& origin,
                                     nlohmann::json& message) {
  auto kind = message.find("kind");
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  auto args = message.find("args");
  if (kind == message.end() || *kind != "invoke") return log_unread(window, "not an invoke");
  if (id == message.end() || !id->is_number()) return log_unread(window, "an invoke without a numeric id");
  // From here the page waits for an answer: a call it cannot make is answered as failed.
  const auto refuse_malformed = [&](std::string_view why) { answer_malformed(*replies, window, *id, why); };
  if (cmd == message.end() || !cmd->is_string()) return refuse_malformed("cmd is not a string");
  nlohmann::json arguments = nlohmann::json::object();
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return refuse_malformed("args is not an object");
    arguments = std::move(*args);
  }
  // Taken from the message, not copied: nothing reads the message's "cmd" again.
  Invocation invocation = make_invocation(replies, std::string(window), std::move(*id),
                                          std::move(cmd->get_ref<std::string&>()), std::move(arguments));
  const std::string& command = invocation.command;

  const auto refuse = [&] { refuse_not_allowed(invocation); };
  const bool plugin = command.starts_with("plugin:");

  if (window == kLiveSiteWindow) {
    // The live site may only hand events in; the table must also admit the page it shows.
    if (command != kEmit || !context.permissions.allows(command, window, origin)) return refuse();
    emit_from_page(invocation);
    return;
  }
  if (plugin) {
    if (!context.permissions.allows(command, window, origin)) return refuse();
    handle_plugin_command(std::move(invocation));
    return;
  }
  // The program's commands are for its own pages; a remote page in any window has no business with them.
  if (!origin.local) return refuse();
  handle_program_command(std::move(invocation));
}

}  // namespace detail

void App::handle_page_message(std::string_view window, const PageOrigin& origin, std::string_view message) {
  auto parsed = detail::read_page_message(message);
  if (parsed) return impl_->dispatch_page_message(window, origin, *parsed);
  const auto envelope = detail::read_envelope(message);
  if (!envelope.emit_with_unread_payload()) {
    return detail::refuse_unreadable(*impl_->replies, window, envelope, parsed.error());
  }
  Invocation invocation = detail::make_invocation(impl_->replies, std::string(window), *envelope.id,
                                                  std::string(detail::kEmit), {{"event", *envelope.event}});
  // Checked as any emit is; only the payload goes as the page wrote it.
  if (!impl_->context.permissions.allows(invocation.command, window, origin))
    return detail::refuse_not_allowed(invocation);
  impl_->emit_from_page(invocation, std::string(*envelope.payload));
}

void App::refuse_page_message(std::string_view window, std::string_view message, std::string_view why) {
  detail::refuse_unreadable(*impl_->replies, window, detail::read_envelope(message), why);
}

bool App::handle_page_emit(std::string_view window, const PageOrigin& origin, std::string_view message) {
  if (message.find(detail::kEmit) == std::string_view::npos)
    return false;  // most messages are never parsed here
  auto parsed = detail::read_page_message(message);
  if (!parsed || !detail::is_emit(*parsed)) return false;
  impl_->dispatch_page_message(window, origin, *parsed);
  return true;
}

}  // namespace vortiq::platform::framework
