// The widget step's view of the overlay widgets: the current store, the reactions and the "/widgets"
// namespace of the Socket.IO server.
#pragma once

#include "vortiq/actions/executor/widget/widgetex.hpp"

#include <memory>

namespace vortiq::widgets {

// A new host. The widget turns (one per widget, taken in request order from its state change until its
// "execute" is queued) are the host's: every step table of a program shares one.
std::shared_ptr<actions::executor::widget::WidgetHost> widget_host_new();

}  // namespace vortiq::widgets
