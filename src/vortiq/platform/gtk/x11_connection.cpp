/*
 * Reads the Xlib connection from GDK's default display, testing the backend first because the
 * accessor only fits X11 displays.
 */
#include "vortiq/platform/gtk/x11_connection.hpp"

#include <gdk/gdkx.h>

namespace vortiq::platform::gtk {

_XDisplay* gdk_x11_connection() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr && GDK_IS_X11_DISPLAY(display) ? gdk_x11_display_get_xdisplay(display) : nullptr;
}

}  // namespace vortiq::platform::gtk
