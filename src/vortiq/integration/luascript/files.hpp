// Folder creation shared by the file, copy and zip functions.
#pragma once

#include "vortiq/integration/luascript/host.hpp"

#include <string>

namespace vortiq::integration::luascript {

// Creates the folder and its missing ancestors; an existing folder is no error. "failed to create whole
// tree" when a missing folder has no parent to create.
expected<void, HostError> make_folder_tree(const std::string& text);
// The same for the parent of a path, when it has one.
expected<void, HostError> make_parent_folders(const std::string& text);

}  // namespace vortiq::integration::luascript
