// Writing a zip archive of a folder's content with every entry stored (no compression). Entry names are
// relative to the folder, joined with "/"; each sub-folder has an entry of its own ending in "/", written
// before its content. Order: the folder's entries in listing order, then the content of its sub-folders,
// the one found last first, each handled the same way. Only plain files and folders are packed; links and
// other special files are left out, so nothing outside the folder ends up in the archive.
#pragma once

#include "vortiq/base/expected.hpp"
#include "vortiq/platform/zip/extract.hpp"

#include <filesystem>

namespace vortiq::platform::zip {

// Replaces `archive` with the archive of `folder`. The archive is written to a temporary file beside it and
// renamed into place when complete: on failure nothing is left at `archive` (an older file there stays) and
// the temporary file is removed.
expected<void, Error> write_zip_stored(const std::filesystem::path& folder,
                                       const std::filesystem::path& archive);

}  // namespace vortiq::platform::zip
