// A picture of an X11 window as a PNG file, read over the test's own X connection.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vortiq::testing {

struct WindowPicture {
  int width = 0;
  int height = 0;
  std::string rgb;  // 3 bytes a pixel, rows top to bottom

  bool uniform() const;  // every pixel alike: nothing drawn yet
  bool save_png(const std::filesystem::path& path) const;
};

// The window's current content; nullopt when it is gone or not viewable.
std::optional<WindowPicture> picture_of_window(unsigned long window);

}  // namespace vortiq::testing
