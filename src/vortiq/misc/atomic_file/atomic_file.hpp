// Everything the program writes under a temporary name before it is complete: files renamed over their
// target once flushed, folders built aside and moved into place whole, folders moved out of sight before
// they are removed. All of them are named ".<target name>.tmp-<12 hex digits>", the one form the start-up
// clean-up knows, so what a killed process left half-done is found and removed at the next start.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace vortiq::misc::atomic_file {

struct Options {
  mode_t mode = 0600;  // permissions of the new file (before the umask): the user's alone unless asked
  bool sync = true;    // flushed to disk before the rename (false where many small files are unpacked)
};

// The temporary name for a target called `target_name` (its file name, not a path).
std::string temporary_name(std::string_view target_name);
// Whether `name` is one that temporary_name() gives.
bool is_temporary_name(std::string_view name);

struct FileError {
  std::string step;  // "cannot create", "cannot write", ...
  std::filesystem::path path;
  std::error_code code;
  std::string text() const;  // "<step> <path>: <reason>"
};

// A file being written under its temporary name beside its target; removed when it goes, unless it was
// moved over its target.
class TemporaryFile {
 public:
  // Beside `target`, in the target's folder.
  static expected<TemporaryFile, FileError> create(const std::filesystem::path& target, Options options = {});
  // In the open folder `folder_fd`, for a target called `name` in it; no link is followed.
  static expected<TemporaryFile, FileError> create_at(int folder_fd, std::string_view name,
                                                      Options options = {});
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] expected<void, FileError> write(std::string_view bytes);
  // Flushes (when the options ask) and closes; a delayed write error shows here.
  [[nodiscard]] expected<void, FileError> finish();
  // finish(), then renames the file over its target, or over `other_name` in the same folder.
  [[nodiscard]] expected<void, FileError> commit();
  [[nodiscard]] expected<void, FileError> commit_as(std::string_view other_name);

 private:
  TemporaryFile(int folder_fd, int fd, std::filesystem::path path, std::string name, std::string target,
                bool sync);

  int folder_fd_ = -1;  // owned; the folder both names are in
  int fd_ = -1;
  std::filesystem::path path_;  // for messages
  std::string name_;            // the temporary name in that folder
  std::string target_;
  bool sync_ = true;
  bool kept_ = false;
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
  AtomicWriter(const AtomicWriter&) = delete;
  AtomicWriter& operator=(const AtomicWriter&) = delete;

  void append(std::string_view piece);
  expected<void, std::string> commit();

 private:
  bool open();

  std::filesystem::path path_;
  Options options_;
  std::optional<TemporaryFile> file_;
  std::optional<std::string> failure_;
};

// A folder built under its temporary name in `parent` (made for the user alone), removed with its content
// when it goes unless it was moved into place.
class TemporaryFolder {
 public:
  static expected<TemporaryFolder, FileError> create(const std::filesystem::path& parent,
                                                     std::string_view name);
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  ~TemporaryFolder();

  const std::filesystem::path& path() const { return path_; }
  // Renames the folder to `target` (same file system), never over anything that exists there.
  [[nodiscard]] expected<void, FileError> move_into_place(const std::filesystem::path& target);

 private:
  explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Removes a folder with its content so that a process killed part-way leaves no half of it under its own
// name: the folder is first renamed to its temporary name, then emptied. Nothing there is not an error.
expected<void, FileError> remove_folder(const std::filesystem::path& folder);

// Makes `folder` and any missing parents; those it makes are the user's alone (0700).
expected<void, FileError> create_private_folders(const std::filesystem::path& folder);
// create_private_folders(), and an existing `folder` readable by others is closed to them.
expected<void, FileError> make_private_folder(const std::filesystem::path& folder);

// Moves a file that cannot be used aside to "<name>.bak", or "<name>.<n>.bak" when that is taken, so that
// nothing written later destroys it and no earlier backup is replaced. Returns the backup's path.
expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& path);

// Removes what writes, builds and removals interrupted by a crash left in `folder` and below: files and
// folders with a temporary name, never through a link. Call it at start, while no write can be under way.
// Returns how many were removed.
std::size_t remove_stale_temporary_files(const std::filesystem::path& folder);

}  // namespace vortiq::misc::atomic_file
