// Writing a file so that readers see either the old content or the new one, never a part:
// the bytes go to a temporary file in the same folder, are flushed to disk, then renamed over the target.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vortiq::misc::atomic_file {

struct Options {
  mode_t mode = 0644;  // permissions of the new file (before the umask); 0600 for secrets
};

// Replaces `path` with `content`. On failure the old file is untouched and no temporary file is
// left behind; the error text names the step and the system's reason.
expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                                              Options options = {});

// The same replacement for content made in pieces, each written as it comes so that a large file is never
// held whole: append() the pieces, then commit(). Until commit() succeeds the old file is untouched; a
// writer dropped without it removes its temporary file. The first failure is kept: later appends are
// ignored and commit() returns it.
class AtomicWriter {
 public:
  explicit AtomicWriter(std::filesystem::path path, Options options = {});
  ~AtomicWriter();
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  void append(std::string_view piece);
  expected<void, std::string> commit();

 private:
  bool open();

  std::filesystem::path path_;
  Options options_;
  std::filesystem::path temp_path_;
  int fd_ = -1;
  bool committed_ = false;
  std::optional<std::string> failure_;
};

// Moves a file that cannot be used aside to "<name>.bak", or "<name>.<n>.bak" when that is taken, so that
// nothing written later destroys it and no earlier backup is replaced. Returns the backup's path.
expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path);

// Removes the temporary files that writes interrupted by a crash left in `folder` and below (only this
// module's own names, never through a link). Call it at start, while no write can be under way.
// Returns how many were removed.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace vortiq::misc::atomic_file
