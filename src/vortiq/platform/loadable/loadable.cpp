#include "vortiq/platform/loadable/loadable.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace vortiq::platform::loadable {

expected<void*, Error> entry_point(std::string_view file_name, std::string_view symbol) {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return unexpected(Error{"the program's own folder is unknown: " + error.message()});
  const auto path = program.parent_path() / file_name;
  // RTLD_NOW: a layer that does not fit the program fails here, with the reason, not at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return unexpected(Error{"cannot load " + path.string() + ": " + (reason ? reason : "unknown error")});
  }
  ::dlerror();
  void* entry = ::dlsym(handle, std::string(symbol).c_str());
  if (entry == nullptr) {
    const char* reason = ::dlerror();
    return unexpected(
        Error{path.string() + " has no " + std::string(symbol) + (reason ? std::string(": ") + reason : "")});
  }
  return entry;
}

}  // namespace vortiq::platform::loadable
