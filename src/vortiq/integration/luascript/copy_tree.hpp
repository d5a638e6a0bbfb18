// Recursive copy that records which destinations already existed, for the managed paths of an
// integration's deploy record; also the folder copy of the update backups.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <system_error>

namespace vortiq::integration::luascript {

// Copies a file to `destination` (its full path; missing folders above it are made), or a folder's
// entries below `destination` (made with its parents when missing), subfolders recursively, links
// followed, files replacing files. Each destination that exists when it is examined goes into `record`
// first; the destination folder of a folder copy never does. The first failure ends the copy, leaving
// what was copied. Files are copied through a temporary file in their folder.
expected<void, std::error_code> copy_tree_collect(const std::filesystem::path& source,
                                                  const std::filesystem::path& destination,
                                                  std::set<std::string>& record);

// Adds each recorded path to the managed paths; a text already there is not added twice.
void managed_paths_extend(std::set<std::string>& managed, const std::set<std::string>& record);

}  // namespace vortiq::integration::luascript
