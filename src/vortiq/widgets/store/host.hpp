// The widget step's view of the overlay widgets: the current store, the reactions and the "/widgets"
// namespace of the Socket.IO server.
#pragma once

#include "vortiq/actions/executor/widget/widgetex.hpp"

#include <memory>

namespace vortiq::widgets {

std::shared_ptr<actions::executor::widget::WidgetHost> widget_host();

}  // namespace vortiq::widgets
