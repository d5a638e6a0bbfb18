/*
 * Copies a folder tree entry by entry, calling itself for sub-folders and a read and write loop
 * for regular files. Entries are judged by their own type, not by what they point to, so a link to
 * a folder is recreated and not descended into. Each failure comes back as a path with the
 * system's error and passes unchanged through the recursion.
 */
#include "vortiq/misc/folder_copy/folder_copy.hpp"

#include "vortiq/base/fd.hpp"

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::misc::folder_copy {

namespace fs = std::filesystem;

namespace {

unexpected<CopyError> failure(const fs::path& path, int code) {
  return unexpected(CopyError{path, std::error_code(code, std::system_category())});
}

expected<void, CopyError> copy_file_bytes(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return failure(from, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return failure(from, errno);
  // The mask keeps the nine read, write and execute bits, so set-user-ID and the like are not
  // carried over. O_NOFOLLOW makes the open fail on a link already at the target instead of
  // writing through it.
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out) return failure(to, errno);
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    // A signal that arrives before any byte was read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(from, errno);
    if (n == 0) break;
    if (auto written = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n)); !written) {
      return failure(to, written.error());
    }
  }
  // A delayed write error (a full disk on some file systems) shows only here.
  if (out.close() != 0) return failure(to, errno);
  return {};
}

}  // namespace

expected<void, CopyError> copy_folder_content(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return unexpected(CopyError{to, ec});
  fs::directory_iterator it(from, ec), end;
  if (ec) return unexpected(CopyError{from, ec});
  for (; it != end; it.increment(ec)) {
    if (ec) return unexpected(CopyError{from, ec});
    const fs::path source = it->path();
    const fs::path target = to / source.filename();
    const auto status = fs::symlink_status(source, ec);
    if (ec) return unexpected(CopyError{source, ec});
    if (fs::is_symlink(status)) {
      const auto link = fs::read_symlink(source, ec);
      std::error_code probe;
      // create_symlink does not replace an existing entry, so that goes first. symlink_status also
      // finds a dangling link, which a plain exists(target) would report as missing.
      if (!ec && fs::exists(fs::symlink_status(target, probe))) fs::remove(target, ec);
      if (!ec) fs::create_symlink(link, target, ec);
      if (ec) return unexpected(CopyError{target, ec});
    } else if (fs::is_directory(status)) {
      VQ_TRY_VOID(copy_folder_content(source, target));
    } else if (fs::is_regular_file(status)) {
      VQ_TRY_VOID(copy_file_bytes(source, target));
    }
  }
  // A failed increment turns the iterator into the end one, so the loop ends without reaching the
  // check at its top and the error is picked up here.
  if (ec) return unexpected(CopyError{from, ec});
  return {};
}

}  // namespace vortiq::misc::folder_copy
