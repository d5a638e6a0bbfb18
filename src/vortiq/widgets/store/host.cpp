#include "vortiq/widgets/store/host.hpp"

#include "vortiq/widgets/screen/overlays.hpp"
#include "vortiq/widgets/store/store.hpp"
#include "vortiq/widgets/store/widget.hpp"

namespace vortiq::widgets {

namespace {

namespace wx = actions::executor::widget;

class StoreWidgetHost : public wx::WidgetHost {
 public:
  rt::Task<wx::Applied> apply_action(const json::Uuid& target, nlohmann::json event,
                                     const actions::executor::steps::RunContext& run) override {
    auto widget = widgets_get(widgets_current(), target);
    if (!widget) co_return wx::Applied{};
    auto data = co_await widget_apply_action(std::move(event), std::move(*widget), run);
    co_return wx::Applied{.found = true, .data = std::move(data)};
  }

  std::optional<servers::socketio::Namespace> overlays() override {
    return screen::widgets_namespace();
  }
};

}  // namespace

std::shared_ptr<wx::WidgetHost> widget_host() {
  static const auto host = std::make_shared<StoreWidgetHost>();
  return host;
}

}  // namespace vortiq::widgets
