// GDK's own connection to the X display, apart: Xlib's headers define names (Status, None) that clash with
// the framework's.
#pragma once

struct _XDisplay;

namespace vortiq::platform::gtk {

// The Xlib connection of GDK's default display; null when there is none or it is not X11.
_XDisplay* gdk_x11_connection();

}  // namespace vortiq::platform::gtk
