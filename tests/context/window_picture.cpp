/*
 * Copies a window's pixels from the X server and writes them as a PNG, with zlib as the only
 * compression help. picture_of_window fills a WindowPicture with packed RGB rows; uniform tells
 * whether anything is drawn in it, and save_png builds the whole file in memory before writing it.
 * Both rely on rgb holding width * height * 3 bytes.
 */
#include "window_picture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <memory>

namespace vortiq::testing {
namespace {

// PNG numbers are big-endian, so the high byte goes first: 800 becomes 00 00 03 20.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The length counts the data alone, while the checksum covers the type and the data. That is why
// the two are joined in body first.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body(type, 4);
  body += data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// Xlib's default handler ends the process. With this one a failed request, such as for a window
// that has just closed, only shows in the call's return value.
int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

bool WindowPicture::uniform() const {
  // Compares each later pixel with the first one; a picture of one pixel or none counts as
  // uniform.
  for (std::size_t i = 3; i + 2 < rgb.size(); i += 3) {
    if (rgb.compare(i, 3, rgb, 0, 3) != 0) return false;
  }
  return true;
}

bool WindowPicture::save_png(const std::filesystem::path& path) const {
  std::string raw;
  raw.reserve(rgb.size() + static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    // PNG expects a filter byte in front of each row, hence the extra height bytes reserved above.
    raw += '\0';  // no filter
    raw.append(rgb, static_cast<std::size_t>(y) * width * 3, static_cast<std::size_t>(width) * 3);
  }
  // The worst-case size going in; compress2 replaces it with the real one, to which the buffer is
  // then cut.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 9) != Z_OK) {
    return false;
  }
  packed.resize(packed_size);
  std::string header;
  put_u32(header, static_cast<std::uint32_t>(width));
  put_u32(header, static_cast<std::uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
  std::string png("\x89PNG\r\n\x1a\n", 8);
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << png;
  // Also false when the file could not be opened, as the stream has then failed already.
  return static_cast<bool>(out.flush());
}

std::optional<WindowPicture> picture_of_window(unsigned long window) {
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!display) return std::nullopt;
  XSetErrorHandler(&ignore_errors);
  XWindowAttributes attributes;
  // Checked first because XGetImage fails on a window that is not viewable.
  if (XGetWindowAttributes(display.get(), window, &attributes) == 0 || attributes.map_state != IsViewable) {
    return std::nullopt;
  }
  XImage* image = XGetImage(display.get(), window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  WindowPicture picture;
  picture.width = attributes.width;
  picture.height = attributes.height;
  picture.rgb.reserve(static_cast<std::size_t>(picture.width) * picture.height * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // The shifts suit a layout with red in the third byte: 0x336699 gives 33, 66, 99.
      picture.rgb += static_cast<char>((pixel & image->red_mask) >> 16);
      picture.rgb += static_cast<char>((pixel & image->green_mask) >> 8);
      picture.rgb += static_cast<char>(pixel & image->blue_mask);
    }
  }
  XDestroyImage(image);
  return picture;
}

}  // namespace vortiq::testing
