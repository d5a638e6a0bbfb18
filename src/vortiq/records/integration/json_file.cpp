/*
 * Reads a whole file through a POSIX descriptor, parses it as one JSON value and sorts failures by
 * kind: system errors go through os_error, parse errors are mapped from the reader's kind.
 */
#include "vortiq/records/integration/json_file.hpp"

#include <cerrno>

#include <fcntl.h>

#include "vortiq/base/fd.hpp"
#include "vortiq/json/reader.hpp"

namespace vortiq::records::integration {
namespace {

JsonFileError os_error(int error, const std::filesystem::path& path) {
  JsonFileError e;
  e.kind = JsonFileError::Kind::os;
  e.code = std::error_code(error, std::system_category());
  e.message = path.string() + ": " + e.code.message();
  return e;
}

}  // namespace

vortiq::expected<nlohmann::json, JsonFileError> read_json_file_value(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // errno is passed by value as a number, so the string work inside os_error cannot change it
  // before it is used.
  if (!fd) return vortiq::unexpected(os_error(errno, path));
  auto text = read_all(fd.get());
  if (!text) return vortiq::unexpected(os_error(text.error(), path));
  auto value = json::parse_file_value(*text);
  if (value) return std::move(*value);
  JsonFileError e;
  // The error starts out as Kind::os, so a kind added to json::Error needs a case here or it would
  // be reported as a system failure with an empty code.
  switch (value.error().kind()) {
    case json::Error::Kind::eof:
      e.kind = JsonFileError::Kind::unexpected_eof;
      break;
    case json::Error::Kind::too_deep:
      e.kind = JsonFileError::Kind::too_deep;
      break;
    case json::Error::Kind::invalid:
      e.kind = JsonFileError::Kind::invalid_data;
      break;
  }
  e.message = value.error().text();
  return vortiq::unexpected(std::move(e));
}

}  // namespace vortiq::records::integration
