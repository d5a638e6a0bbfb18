// Native file dialogs, shown on the GUI thread for a caller that waits on another thread.
#pragma once

#include "vortiq/platform/framework/framework.hpp"

#include <gtk/gtk.h>

#include <future>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace vortiq::platform::gtk {

class FileDialogs {
 public:
  FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;
  ~FileDialogs();

  // GUI thread: shows a dialog over `parent` (may be null); the future gets the chosen path, or nullopt
  // when it is cancelled. A dialog still open when `close_all` runs leaves its future broken.
  std::future<std::optional<std::string>> show(const framework::FileDialogOptions& options, bool save,
                                               GtkWindow* parent);
  void close_all();

 private:
  struct Open;
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);
  std::list<std::unique_ptr<Open>> open_;
};

// A glob that matches `extension` in any letter case ("png" -> "*.[pP][nN][gG]").
std::string extension_pattern(std::string_view extension);

}  // namespace vortiq::platform::gtk
