#include "vortiq/widgets/store/host.hpp"

#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/store/store.hpp"
#include "vortiq/widgets/store/widget.hpp"

#include "vortiq/rt/async_mutex.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace vortiq::widgets {

namespace {

namespace wx = actions::executor::widget;

class StoreWidgetHost : public wx::WidgetHost {
 public:
  rt::Task<wx::Applied> apply_action(const json::Uuid& target, nlohmann::json event,
                                     const actions::executor::steps::RunContext& run) override {
    auto widget = widgets_get(widgets_current(), target);
    if (!widget) co_return wx::Applied{};
    // One turn per widget from its state change to its "execute" being queued, in request order.
    auto turn = std::make_shared<Turn>();
    turn->mutex = turn_of(target);
    turn->guard = co_await turn->mutex->lock();
    const auto type = records::widget::widget_type(*widget);
    auto data = co_await widget_apply_action(event, std::move(*widget), run);
    std::string why_nothing = data ? std::string() : widget_nothing_sent_reason(type, event);
    co_return wx::Applied{.found = true,
                          .data = std::move(data),
                          .turn = std::move(turn),
                          .why_nothing = std::move(why_nothing)};
  }

  std::optional<servers::socketio::Namespace> overlays() override {
    return screen::widgets_namespace();
  }

 private:
  struct Turn {
    std::shared_ptr<rt::AsyncMutex> mutex;  // declared first: the guard goes before its mutex
    rt::AsyncMutex::Guard guard;
  };

  std::shared_ptr<rt::AsyncMutex> turn_of(const json::Uuid& target) {
    std::lock_guard lock(turns_mu_);
    auto& slot = turns_[target.to_string()];
    if (!slot) slot = std::make_shared<rt::AsyncMutex>();
    return slot;
  }

  std::mutex turns_mu_;
  std::unordered_map<std::string, std::shared_ptr<rt::AsyncMutex>> turns_;  // one per widget ever executed
};

}  // namespace

std::shared_ptr<wx::WidgetHost> widget_host() {
  static const auto host = std::make_shared<StoreWidgetHost>();
  return host;
}

}  // namespace vortiq::widgets
