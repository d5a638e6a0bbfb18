#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace vortiq::misc::atomic_file {

namespace fs = std::filesystem;

namespace {

std::string describe(std::string_view step, const fs::path& path, int error) {
  std::string text(step);
  text += " ";
  text += path.string();
  text += ": ";
  text += std::strerror(error);
  return text;
}

// Closes the descriptor and removes the temporary file unless the write was committed.
class TempFile {
 public:
  TempFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Closes now so that a failing close (delayed write error) is seen.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }
  void commit() { committed_ = true; }

 private:
  int fd_;
  fs::path path_;
  bool committed_ = false;
};

std::string random_suffix() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix(12, '0');
  for (auto& c : suffix) c = digits[generator() % 16];
  return suffix;
}

// The folder's entry for the renamed file is made durable too; a failure here changes nothing
// for readers, so it is not an error.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content, Options options) {
  const fs::path folder = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty()) return unexpected(std::string("cannot write ") + path.string() + ": not a file name");

  int fd = -1;
  fs::path temp_path;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp_path = folder / ("." + name + ".tmp-" + random_suffix());
    fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode);
    if (fd < 0 && errno != EEXIST) return unexpected(describe("cannot create", temp_path, errno));
  }
  if (fd < 0) return unexpected(describe("cannot create", temp_path, EEXIST));
  TempFile temp(fd, temp_path);

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(temp.fd(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return unexpected(describe("cannot write", temp.path(), errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(temp.fd()) != 0) return unexpected(describe("cannot flush", temp.path(), errno));
  if (temp.close() != 0) return unexpected(describe("cannot close", temp.path(), errno));
  if (::rename(temp.path().c_str(), path.c_str()) != 0) return unexpected(describe("cannot replace", path, errno));
  temp.commit();
  sync_folder(folder);
  return {};
}

expected<fs::path, std::string> move_aside(const fs::path& path) {
  for (unsigned n = 0; n < 10000; ++n) {
    fs::path backup = path;
    backup += n == 0 ? std::string(".bak") : "." + std::to_string(n) + ".bak";
    // No-replace rename: a backup that appeared meanwhile is never overwritten either.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return backup;
    if (errno != EEXIST) return unexpected(describe("cannot move aside", path, errno));
  }
  return unexpected(describe("cannot move aside", path, EEXIST));
}

namespace {

// ".<name>.tmp-" followed by twelve lower-case hex digits, as write_file_atomic names them.
bool is_temporary_name(const std::string& name) {
  constexpr std::string_view marker = ".tmp-";
  if (name.size() < 1 + marker.size() + 12 || name.front() != '.') return false;
  const std::size_t at = name.size() - 12 - marker.size();
  if (at < 2 || name.compare(at, marker.size(), marker) != 0) return false;
  return name.find_first_not_of("0123456789abcdef", at + marker.size()) == std::string::npos;
}

}  // namespace

std::size_t remove_stale_temporary_files(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_regular_file(status) || !is_temporary_name(it->path().filename().string())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace vortiq::misc::atomic_file
