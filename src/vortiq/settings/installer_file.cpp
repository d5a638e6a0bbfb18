/*
 * Creates and fills a uniquely named file whose deletion is tied to the object's lifetime.
 * create() opens it, write() may be called repeatedly, and close() flushes it and gives up the
 * descriptor, so no write may follow. Until keep() is called, destruction removes the file,
 * whichever step failed.
 */
#include "vortiq/settings/installer_file.hpp"

#include "vortiq/platform/installer/installer.hpp"

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace vortiq::settings {

namespace {

std::string system_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string random_part() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string part;
  for (int i = 0; i < 6; ++i) part += kAlphabet[pick(device)];
  return part;
}

}  // namespace

expected<InstallerFile, std::string> InstallerFile::create(const std::filesystem::path& folder) {
  // Starting at EEXIST lets the loop run; only a name collision earns another attempt, up to 100,
  // while other errors end it at once.
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    auto path = folder / ("temp" + random_part() + std::string(platform::installer::kPackageExtension));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) return InstallerFile(fd, std::move(path));
    error = errno;
  }
  return unexpected(system_text(error));
}

// The source is left with no descriptor and marked kept, so its destructor neither closes nor
// deletes what now belongs here.
InstallerFile::InstallerFile(InstallerFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      kept_(std::exchange(other.kept_, true)) {}

InstallerFile::~InstallerFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!kept_ && !path_.empty()) ::unlink(path_.c_str());
}

expected<void, std::string> InstallerFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(system_text(errno));
    if (n == 0) return unexpected(std::string("write accepted no bytes"));
    // A write may accept only part: 10 bytes with 4 taken leaves 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

expected<void, std::string> InstallerFile::close() {
  if (::fsync(fd_) != 0) return unexpected(system_text(errno));
  // Cleared before closing, so the destructor cannot close the same number twice.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return unexpected(system_text(errno));
  return {};
}

}  // namespace vortiq::settings
