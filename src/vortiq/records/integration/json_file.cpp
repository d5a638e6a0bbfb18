#include "vortiq/records/integration/json_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "vortiq/json/reader.hpp"

namespace vortiq::records::integration {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

JsonFileError os_error(int error, const std::filesystem::path& path) {
  JsonFileError e;
  e.kind = JsonFileError::Kind::os;
  e.code = std::error_code(error, std::system_category());
  e.message = path.string() + ": " + e.code.message();
  return e;
}

}  // namespace

vortiq::expected<nlohmann::json, JsonFileError> read_json_file_value(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return vortiq::unexpected(os_error(errno, path));
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return vortiq::unexpected(os_error(errno, path));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  auto value = json::parse_value(text);
  if (value) return std::move(*value);
  JsonFileError e;
  e.kind = value.error().message().starts_with("EOF while parsing") ? JsonFileError::Kind::unexpected_eof
                                                                    : JsonFileError::Kind::invalid_data;
  e.message = value.error().text();
  return vortiq::unexpected(std::move(e));
}

}  // namespace vortiq::records::integration
