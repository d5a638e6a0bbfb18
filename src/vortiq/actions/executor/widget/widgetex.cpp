#include "vortiq/actions/executor/widget/widgetex.hpp"

#include "vortiq/base/diag/diag.hpp"
#include "vortiq/rt/oneshot.hpp"
#include "vortiq/rt/runtime.hpp"

#include <memory>
#include <vector>

namespace vortiq::actions::executor::widget {

namespace {

using Replies = std::vector<socketio::AckReply>;

// Gives the execution id back however the step ends.
class HeldId {
 public:
  HeldId(rt::IdPool& pool, std::uint64_t id) : pool_(pool), id_(id) {}
  HeldId(const HeldId&) = delete;
  HeldId& operator=(const HeldId&) = delete;
  ~HeldId() { pool_.give_back(id_); }
  std::uint64_t id() const { return id_; }

 private:
  rt::IdPool& pool_;
  std::uint64_t id_;
};

// What a stop during the wait for acknowledgements sends "stop" for; called where the stop is sent, so
// the emit itself is posted.
struct StopTarget {
  socketio::Namespace overlays;
  std::uint64_t execution;

  static void send_stop(void* self, std::uint64_t) {
    const auto& target = *static_cast<StopTarget*>(self);
    rt::post([nsp = target.overlays, id = target.execution] { widget_step_stop(nsp, id); });
  }
};

// `repeats`: a line every event of a storm would say again (no overlay page); on standard output it is
// said once per burst, with the count of its repeats.
void print_line(const WidgetStepContext& context, const std::string& line, bool repeats = false) {
  if (context.print) {
    context.print(line);
  } else if (repeats) {
    diag::out_repeated(line);
  } else {
    diag::out(line);
  }
}

// A step that sends nothing says so: otherwise the Live log shows the action as run and the overlay
// keeps its old state without a word.
std::string nothing_sent(std::string_view widget_id, std::string_view why) {
  return "widget step: nothing sent to widget " + std::string(widget_id) + ": " + std::string(why);
}

void print_nothing_sent(const WidgetStepContext& context, std::string_view widget_id, std::string_view why) {
  print_line(context, nothing_sent(widget_id, why));
}

}  // namespace

void widget_step_stop(const socketio::Namespace& overlays, std::uint64_t execution) {
  (void)overlays.emit("stop", {execution});
}

rt::Task<void> widget_step(const records::action::WidgetAction& step, const steps::RunContext& run,
                           steps::ControlChannel control, WidgetStepContext context) {
  if (!step.target) {
    print_nothing_sent(context, "(none)", "the step names no widget");
    co_return;
  }
  const std::string widget_id = step.target->to_string();
  const auto taken = context.ids.take();
  if (!taken) {
    print_nothing_sent(context, widget_id, "no execution id is free");
    co_return;
  }
  HeldId execution(context.ids, *taken);
  auto applied = co_await context.host.apply_action(*step.target, step.event, run);
  if (!applied.found) {
    print_line(context, "widget not found");
    co_return;
  }
  if (!applied.data) {
    print_nothing_sent(context, widget_id,
                       applied.why_nothing.empty() ? "its event gives nothing to show" : applied.why_nothing);
    co_return;
  }
  const auto overlays = context.host.overlays();
  if (!overlays) {
    print_nothing_sent(context, widget_id, "the overlay server is not running");
    co_return;
  }

  // The replies come through a one-shot so a wait cancelled by the stop loses nothing.
  auto channel = rt::Oneshot<Replies>::channel();
  auto& replies = channel.second;
  auto sender = std::make_shared<rt::Oneshot<Replies>::Sender>(std::move(channel.first));
  // Built in place: a braced list would copy the widget's data, a tree, into the arguments.
  socketio::Args args;
  args.reserve(3);
  args.emplace_back(widget_id);
  args.emplace_back(execution.id());
  args.emplace_back(std::move(*applied.data));
  overlays->emit_with_ack(socketio::Targets::all(), "execute", args, context.ack_limit,
                          [sender](Replies answered) { (void)sender->send(std::move(answered)); });
  applied.turn.reset();  // queued: the widget's next state may go out

  // A stop meanwhile sends "stop", apart, and the acknowledgements are still awaited: only they end the step.
  // A callback rather than a select of two waits: a step may wait for slow overlays while thousands run.
  const control::StopCallback on_stop(control, {.above = 0, .current = true},
                                      std::make_shared<StopTarget>(StopTarget{*overlays, execution.id()}),
                                      &StopTarget::send_stop);
  const auto answered = co_await replies.recv();
  if (!answered) co_return;
  if (answered->empty()) {
    print_line(context, nothing_sent(widget_id, "no overlay page is connected"), true);
  }
  for (const auto& reply : *answered) {
    if (reply.status == socketio::AckStatus::NotSent) {
      print_line(context, "could not send \"execute\" to socket " + reply.socket + ": send buffer full");
    }
  }
}

}  // namespace vortiq::actions::executor::widget
