#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include "vortiq/base/fd.hpp"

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

AtomicWriter::AtomicWriter(fs::path path, Options options) : path_(std::move(path)), options_(options) {}

AtomicWriter::~AtomicWriter() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_path_.empty() && !committed_) ::unlink(temp_path_.c_str());
}

// The temporary file is made on the first piece, or at commit for an empty content.
bool AtomicWriter::open() {
  if (failure_) return false;
  if (fd_ >= 0) return true;
  const std::string name = path_.filename().string();
  if (name.empty()) {
    failure_ = std::string("cannot write ") + path_.string() + ": not a file name";
    return false;
  }
  const fs::path folder = path_.parent_path();
  fs::path temp_path;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    temp_path = folder / ("." + name + ".tmp-" + random_suffix());
    fd_ = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options_.mode);
    if (fd_ < 0 && errno != EEXIST) {
      failure_ = describe("cannot create", temp_path, errno);
      return false;
    }
  }
  if (fd_ < 0) {
    failure_ = describe("cannot create", temp_path, EEXIST);
    return false;
  }
  temp_path_ = std::move(temp_path);
  return true;
}

void AtomicWriter::append(std::string_view piece) {
  if (piece.empty() || !open()) return;
  if (auto written = write_all(fd_, piece.data(), piece.size()); !written) {
    failure_ = describe("cannot write", temp_path_, written.error());
  }
}

expected<void, std::string> AtomicWriter::commit() {
  if (!open()) return unexpected(*failure_);
  if (::fsync(fd_) != 0) return unexpected(describe("cannot flush", temp_path_, errno));
  // Closed now so that a failing close (delayed write error) is seen.
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) return unexpected(describe("cannot close", temp_path_, errno));
  if (::rename(temp_path_.c_str(), path_.c_str()) != 0)
    return unexpected(describe("cannot replace", path_, errno));
  committed_ = true;
  sync_folder(path_.parent_path());
  return {};
}

expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view content,
                                              Options options) {
  AtomicWriter writer(path, options);
  writer.append(content);
  return writer.commit();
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
