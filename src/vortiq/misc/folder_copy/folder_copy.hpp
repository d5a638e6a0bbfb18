// Copying a folder's content with the system's own reason for a failure: the standard library's copy
// reports a full disk (or any failed write through its fallback) as an input/output error, which tells
// the user nothing.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <system_error>

namespace vortiq::misc::folder_copy {

struct CopyError {
  std::filesystem::path path;  // the file or folder being made when it failed
  std::error_code code;        // the system's error (ENOSPC for a full disk)
};

// Copies every entry of `from` into `to` (made with its parents when missing), sub-folders to any depth:
// files by their bytes and permission bits, replacing files of the same name; links as links, never
// followed; anything else (pipes, devices, sockets) is left out. The first failure ends the copy and
// leaves what was copied.
expected<void, CopyError> copy_folder_content(const std::filesystem::path& from,
                                              const std::filesystem::path& to);

}  // namespace vortiq::misc::folder_copy
