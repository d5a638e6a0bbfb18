/*
 * Builds files and folders under hidden temporary names beside their target and renames them into
 * place, so readers meet the old content or the complete new one. A TemporaryFile is created,
 * written and committed; dropped without a commit, it deletes itself. AtomicWriter wraps this for
 * content arriving in pieces and holds back the first failure until commit. The temporary names
 * follow a fixed pattern by which leftovers of an interrupted run are found and removed. The other
 * functions make owner-only folders, remove folders and move files aside as backups.
 */
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include "vortiq/base/fd.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::misc::atomic_file {

namespace fs = std::filesystem;

namespace {

// Shared by temporary_name and is_temporary_name. If the marker or the suffix length changes,
// leftovers carrying the old form are no longer recognised.
constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kSuffixDigits = 12;
// Room for the marker and suffix within the file system's 255-byte limit on a name.
constexpr std::size_t kKeptNameBytes = 200;

std::string describe(std::string_view step, const fs::path& path, int error) {
  std::string text(step);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::strerror(error);
  return text;
}

FileError file_error(std::string_view step, fs::path path, int code) {
  return FileError{std::string(step), std::move(path), std::error_code(code, std::system_category())};
}

// Random digits make a clash unlikely but do not rule it out; the callers create exclusively and
// try another name on EEXIST. The generator is per thread, so no lock is needed.
std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix(kSuffixDigits, '0');
  for (auto& c : suffix) c = digits[generator() % 16];
  return suffix;
}

// The folder's entry for a renamed file is made durable too; a failure here changes nothing for readers,
// so it is not an error.
void sync_folder(int folder_fd) {
  if (folder_fd >= 0) ::fsync(folder_fd);
}

void sync_folder(const fs::path& folder) {
  const UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  sync_folder(fd.get());
}

// A bare name such as "a.txt" has no parent path, and opening an empty path would fail; "." stands
// for the current folder.
fs::path folder_of(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

}  // namespace

// A 250-byte target name is cut to 200 bytes, so the result has 1 + 200 + 5 + 12 = 218.
std::string temporary_name(std::string_view target_name) {
  std::string name = ".";
  name += target_name.substr(0, kKeptNameBytes);
  name += kMarker;
  name += random_suffix();
  return name;
}

bool is_temporary_name(std::string_view name) {
  // The shortest match has 19 bytes: the dot, one byte of name, the marker and twelve digits. In
  // ".a.tmp-0123456789ab" the marker is looked for at 19 - 12 - 5 = 2.
  if (name.size() < 2 + kMarker.size() + kSuffixDigits || name.front() != '.') return false;
  const std::size_t at = name.size() - kSuffixDigits - kMarker.size();
  if (name.substr(at, kMarker.size()) != kMarker) return false;
  return name.find_first_not_of("0123456789abcdef", at + kMarker.size()) == std::string_view::npos;
}

std::string FileError::text() const {
  return step + " " + path.string() + ": " + code.message();
}

// Takes ownership of both descriptors; the destructor closes them.
TemporaryFile::TemporaryFile(int folder_fd, int fd, fs::path path, std::string name, std::string target,
                             bool sync)
    : folder_fd_(folder_fd),
      fd_(fd),
      path_(std::move(path)),
      name_(std::move(name)),
      target_(std::move(target)),
      sync_(sync) {}

// The source is left with descriptors of -1 and marked as kept, so its destructor neither closes
// nor deletes what now belongs to the new object.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      target_(std::move(other.target_)),
      sync_(other.sync_),
      kept_(std::exchange(other.kept_, true)) {}

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  // Goes through the folder descriptor, which is therefore closed last. It also reaches the right
  // file when the folder has been renamed in the meantime.
  if (!kept_ && folder_fd_ >= 0) ::unlinkat(folder_fd_, name_.c_str(), 0);
  if (folder_fd_ >= 0) ::close(folder_fd_);
}

expected<TemporaryFile, FileError> TemporaryFile::create(const fs::path& target, Options options) {
  const std::string name = target.filename().string();
  // A path ending in a slash has an empty file name and is refused here along with "." and "..".
  if (name.empty() || name == "." || name == "..")
    return unexpected(file_error("cannot write", target, EISDIR));
  const fs::path folder = folder_of(target);
  const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd) return unexpected(file_error("cannot create a file in", folder, errno));
  auto file = create_at(folder_fd.get(), name, options);
  // create_at knows only the bare name; the full path is filled in for the error texts.
  if (file) file->path_ = folder / file->name_;
  return file;
}

expected<TemporaryFile, FileError> TemporaryFile::create_at(int folder_fd, std::string_view name,
                                                            Options options) {
  // The object owns a duplicate, so the caller keeps its own descriptor and may close it at any
  // time.
  UniqueFd folder(::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0));
  if (!folder) return unexpected(file_error("cannot create a file for", fs::path(name), errno));
  std::string temp;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = temporary_name(name);
    // O_EXCL fails on an existing entry instead of opening it, so another writer's file is never
    // shared. Only that case leads to a new name, at most 16 times; any other error is returned at
    // once.
    const int fd = ::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            options.mode);
    if (fd >= 0)
      return TemporaryFile(folder.release(), fd, fs::path(temp), temp, std::string(name), options.sync);
    if (errno != EEXIST) return unexpected(file_error("cannot create", fs::path(temp), errno));
  }
  return unexpected(file_error("cannot create", fs::path(temp), EEXIST));
}

expected<void, FileError> TemporaryFile::write(std::string_view bytes) {
  if (auto written = write_all(fd_, bytes.data(), bytes.size()); !written) {
    return unexpected(file_error("cannot write", path_, written.error()));
  }
  return {};
}

expected<void, FileError> TemporaryFile::finish() {
  if (fd_ < 0) return {};
  // Flushed before the rename: otherwise a power failure could leave the target's name on a file
  // whose content never reached the disk. If the flush fails, the descriptor stays open for the
  // destructor to close.
  if (sync_ && ::fsync(fd_) != 0) return unexpected(file_error("cannot flush", path_, errno));
  // Closed now so that a failing close (delayed write error) is seen.
  if (::close(std::exchange(fd_, -1)) != 0) return unexpected(file_error("cannot close", path_, errno));
  return {};
}

expected<void, FileError> TemporaryFile::commit() {
  return commit_as(target_);
}

expected<void, FileError> TemporaryFile::commit_as(std::string_view other_name) {
  VQ_TRY_VOID(finish());
  // Copied because renameat needs a terminated string, which a string_view does not promise.
  const std::string target(other_name);
  if (::renameat(folder_fd_, name_.c_str(), folder_fd_, target.c_str()) != 0) {
    return unexpected(file_error("cannot replace", path_.parent_path() / target, errno));
  }
  // Set only after the rename has succeeded. Until then the destructor still deletes the temporary
  // file, so a failed commit leaves the old target as it was.
  kept_ = true;
  if (sync_) sync_folder(folder_fd_);
  return {};
}

AtomicWriter::AtomicWriter(fs::path path, Options options) : path_(std::move(path)), options_(options) {}

// The temporary file is made on the first piece, or at commit for an empty content.
bool AtomicWriter::open() {
  if (failure_) return false;
  if (file_) return true;
  if (const auto name = path_.filename(); name.empty() || name == "." || name == "..") {
    failure_ = "cannot write " + path_.string() + ": not a file name";
    return false;
  }
  auto file = TemporaryFile::create(path_, options_);
  if (!file) {
    failure_ = file.error().text();
    return false;
  }
  file_.emplace(std::move(*file));
  return true;
}

// Returns no error: the first failure is stored, open() then refuses every later piece, and commit
// reports it without touching the target.
void AtomicWriter::append(std::string_view piece) {
  if (piece.empty() || !open()) return;
  if (auto written = file_->write(piece); !written) failure_ = written.error().text();
}

expected<void, std::string> AtomicWriter::commit() {
  if (!open()) return unexpected(*failure_);
  if (auto committed = file_->commit(); !committed) return unexpected(committed.error().text());
  return {};
}

expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content,
                                              Options options) {
  AtomicWriter writer(path, options);
  writer.append(content);
  return writer.commit();
}

// mkdir creates the folder or fails in one step, so success means the name is ours alone; a taken
// name leads to another try.
expected<TemporaryFolder, FileError> TemporaryFolder::create(const fs::path& parent, std::string_view name) {
  fs::path path;
  for (int attempt = 0; attempt < 16; ++attempt) {
    path = parent / temporary_name(name);
    if (::mkdir(path.c_str(), 0700) == 0) return TemporaryFolder(std::move(path));
    if (errno != EEXIST) return unexpected(file_error("cannot create", path, errno));
  }
  return unexpected(file_error("cannot create", path, EEXIST));
}

// An empty path marks an object with nothing to delete. It is set explicitly because a moved-from
// path is not guaranteed to be empty.
TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TemporaryFolder::~TemporaryFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

expected<void, FileError> TemporaryFolder::move_into_place(const fs::path& target) {
  // No-replace rename: a folder that appeared there meanwhile is never merged into or replaced.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    return unexpected(file_error("cannot move into place", target, errno));
  }
  // Gives up ownership; otherwise the destructor would look for the old temporary name. After a
  // failed rename the path stays set and the folder is deleted.
  path_.clear();
  sync_folder(folder_of(target));
  return {};
}

// Renamed first, so the folder vanishes from its own name in one step instead of emptying bit by
// bit. If the deletion is interrupted, the rest has a temporary name that
// remove_stale_temporary_files recognises. A folder that does not exist counts as removed.
expected<void, FileError> remove_folder(const fs::path& folder) {
  const fs::path aside = folder_of(folder) / temporary_name(folder.filename().string());
  if (::rename(folder.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return {};
    // Cannot be moved (its parent is read-only, say): removed where it stands, as far as it goes.
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return unexpected(FileError{"cannot remove", folder, ec});
    return {};
  }
  sync_folder(folder_of(folder));
  std::error_code ec;
  fs::remove_all(aside, ec);
  if (ec) return unexpected(FileError{"cannot remove", aside, ec});
  return {};
}

expected<void, FileError> create_private_folders(const fs::path& folder) {
  fs::path made;
  for (const auto& step : folder) {
    made /= step;
    // Works down the path: for /a/b it tries /, /a and /a/b. Existing levels keep their
    // permissions.
    if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return unexpected(file_error("cannot create", made, errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return unexpected(file_error("cannot create", folder, errno));
  // EEXIST is also what mkdir reports for a plain file of that name, so the end result is checked
  // to be a folder.
  if (!S_ISDIR(st.st_mode)) return unexpected(file_error("cannot create", folder, ENOTDIR));
  return {};
}

expected<void, FileError> make_private_folder(const fs::path& folder) {
  VQ_TRY_VOID(create_private_folders(folder));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return unexpected(file_error("cannot read", folder, errno));
  // Acts only if group or others have some permission and the folder belongs to this user: 0755
  // becomes 0700. A folder of another owner is left as it is, without an error.
  if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
      ::chmod(folder.c_str(), st.st_mode & 07700) != 0) {
    return unexpected(file_error("cannot close to others", folder, errno));
  }
  return {};
}

expected<fs::path, std::string> move_aside(const fs::path& path) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path backup = path;
    // For notes.txt the names tried are notes.txt.bak, notes.txt.1.bak, notes.txt.2.bak and so on;
    // the first free one is used and returned.
    backup += n == 0 ? std::string(".bak") : "." + std::to_string(n) + ".bak";
    // No-replace rename: a backup that appeared meanwhile is never overwritten either.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return backup;
    if (errno != EEXIST) return unexpected(describe("cannot move aside", path, errno));
  }
  return unexpected(describe("cannot move aside", path, EEXIST));
}

// A temporary file still being written looks the same as a leftover, so this must not run while a
// writer is at work below the folder. A removed folder counts as one, whatever it held.
std::size_t remove_stale_temporary_files(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    // Looks at the entry itself, not at what a link points to. A link with a matching name is
    // neither file nor folder here and stays.
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!is_temporary_name(it->path().filename().string())) continue;
    if (fs::is_regular_file(status)) {
      if (::unlink(it->path().c_str()) == 0) ++removed;
    } else if (fs::is_directory(status)) {
      // A folder being built or being removed: its content goes with it (links inside are not followed).
      it.disable_recursion_pending();
      std::error_code ignored;
      if (fs::remove_all(it->path(), ignored) != static_cast<std::uintmax_t>(-1) && !ignored) ++removed;
    }
  }
  return removed;
}

}  // namespace vortiq::misc::atomic_file
