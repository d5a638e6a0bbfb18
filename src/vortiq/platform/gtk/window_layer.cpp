// The entry point the program looks up when it opens the window layer as a shared object.
#include "vortiq/platform/gtk/gtk_platform.hpp"

extern "C" void vortiq_make_window_platform(vortiq::platform::gtk::MadePlatform* made) {
  *made = vortiq::platform::gtk::make_gtk_platform();
}
