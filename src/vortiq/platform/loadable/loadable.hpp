// Layers of the program built as their own shared objects and opened only when they are used: the
// window layer brings WebKitGTK and GTK with it, which browser mode never needs. A layer lies beside the
// executable and resolves the program's own symbols against it (the executable exports them).
#pragma once

#include "vortiq/base/expected.hpp"

#include <string>
#include <string_view>

namespace vortiq::platform::loadable {

struct Error {
  std::string message;
};

// The entry point `symbol` of the layer `file_name` (say "vortiq-window.so") in the executable's folder,
// opened on first use. A layer stays loaded until the process ends: the toolkits it brings register types
// and threads that cannot be unloaded.
expected<void*, Error> entry_point(std::string_view file_name, std::string_view symbol);

template <class Function>
expected<Function*, Error> entry_point_as(std::string_view file_name, std::string_view symbol) {
  VQ_TRY(found, entry_point(file_name, symbol));
  return reinterpret_cast<Function*>(*found);
}

}  // namespace vortiq::platform::loadable
