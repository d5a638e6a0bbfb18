// Extraction of a zip archive (stored, deflate, bzip2, xz, zstd entries) below one folder, for archives
// from outside: nothing is ever written outside that folder. Entries that could lead out of it (an
// absolute name, a drive or root prefix, a ".." component, a backslash, a NUL) and entries that are not
// plain files or folders (symbolic links, devices) are skipped and named in the report; a folder entry
// that names the archive's root itself ("./", which archivers of a whole folder write) stands for the
// destination, which exists already, and counts as extracted. Existing links
// inside the folder are never followed. Files are written through a temporary file in their folder and
// renamed into place. An archive that would unpack to more than its limits allow stops the extraction.
#pragma once

#include "vortiq/base/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vortiq::platform::zip {

struct Limits {
  std::uint64_t max_total_bytes = std::uint64_t{8} << 30;  // bytes written for the whole archive
  std::uint64_t max_entries = 100'000;                     // entries in the archive
  // Largest ratio of bytes written to compressed bytes read, checked once more than
  // `ratio_after_bytes` have been written. Small files may compress well, but the bulk of a real archive
  // is media, which does not compress (about 1 to 1), and text rarely passes 20 to 1; a deflated bomb runs
  // from several hundred to a thousand to 1.
  std::uint64_t max_ratio = 100;
  std::uint64_t ratio_after_bytes = std::uint64_t{64} << 20;
};

struct ExtractOptions {
  Limits limits = {};
  // Called once with (0, n) before the first entry and after each entry, skipped ones included.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress = {};
};

// What a skipped entry is.
enum class SkippedKind : std::uint8_t {
  unsafe_name,  // its name could lead outside the destination
  symbolic_link,
  fifo,
  device,  // a character or block device
  socket,
  other,  // another type that is neither a file nor a folder
};

struct Report {
  std::uint64_t entries = 0;
  std::vector<std::string> extracted;      // names as stored, in archive order
  std::vector<std::string> skipped;        // names refused by the rules above
  std::vector<SkippedKind> skipped_kinds;  // what each of `skipped` is, at the same position
};

struct Error {
  enum class Kind : std::uint8_t {
    file,     // the archive cannot be opened, or a folder or file cannot be created or written
    archive,  // the archive or an entry cannot be read
    limit,    // the archive exceeds the limits
  };
  Kind kind = Kind::archive;
  // file: "<the system's message> (os error <code>)"; archive: "invalid Zip archive: <reason>" or
  // "unsupported Zip archive: <reason>"; limit: what was exceeded.
  std::string message;
};

// Whether an entry name may be written below the destination: relative, no drive or root, no ".." step,
// no backslash, no NUL, at least one name. A trailing "/" marks a folder; "." steps are ignored.
bool is_safe_entry_name(std::string_view name);

expected<Report, Error> extract_zip(const std::filesystem::path& archive,
                                    const std::filesystem::path& destination,
                                    const ExtractOptions& options = {});

}  // namespace vortiq::platform::zip
