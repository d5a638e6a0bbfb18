#include "vortiq/widgets/store/host.hpp"

#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/store/store.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include "vortiq/rt/async_mutex.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vortiq::widgets {

namespace {

namespace wx = actions::executor::widget;

class StoreWidgetHost : public wx::WidgetHost {
 public:
  rt::Task<wx::Applied> apply_action(const json::Uuid& target, const nlohmann::json& event,
                                     const actions::executor::steps::RunContext& run) override {
    // A copy of the record only for the types whose reaction reads it: the others need its type alone.
    // The copy lives off this coroutine's frame, which stays small enough for the runtime to recycle it
    // (a larger one is a fresh allocation per execution, and one that makes the allocator sweep its caches).
    std::optional<records::widget::WidgetType> type;
    std::unique_ptr<Widget> widget;
    const bool found = records::widget::widgets_visit(widgets_current(), target, [&](const Widget& stored) {
      type = records::widget::widget_type(stored);
      if (widget_reaction_reads_record(*type)) widget = std::make_unique<Widget>(stored);
    });
    if (!found) co_return wx::Applied{};
    // One turn per widget from its state change to its "execute" being queued, in request order.
    auto turn = std::make_shared<Turn>();
    turn->mutex = turn_of(target);
    turn->guard = co_await turn->mutex->lock();
    std::optional<nlohmann::json> data;
    if (widget) {
      data = co_await widget_apply_action(event, std::move(*widget), run);
    } else {
      data = widget_apply_action_of_type(*type, event, run);
    }
    std::string why_nothing = data ? std::string() : widget_nothing_sent_reason(*type, event);
    co_return wx::Applied{.found = true,
                          .data = std::move(data),
                          .turn = std::move(turn),
                          .why_nothing = std::move(why_nothing)};
  }

  std::optional<servers::socketio::Namespace> overlays() override { return screen::widgets_namespace(); }

 private:
  struct Turn {
    std::shared_ptr<rt::AsyncMutex> mutex;  // declared first: the guard goes before its mutex
    rt::AsyncMutex::Guard guard;
  };

  std::shared_ptr<rt::AsyncMutex> turn_of(const json::Uuid& target) {
    std::lock_guard lock(turns_mu_);
    auto& slot = turns_[target];
    if (!slot) slot = std::make_shared<rt::AsyncMutex>();
    return slot;
  }

  std::mutex turns_mu_;
  std::unordered_map<json::Uuid, std::shared_ptr<rt::AsyncMutex>> turns_;  // one per widget ever executed
};

}  // namespace

std::shared_ptr<wx::WidgetHost> widget_host_new() {
  return std::make_shared<StoreWidgetHost>();
}

}  // namespace vortiq::widgets
