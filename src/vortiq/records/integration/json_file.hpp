// A file holding one JSON value of any kind (the integrations' "user_config.json"), read as files made
// outside the program are (json::from_file_text: a byte order mark skipped, a lone surrogate as U+FFFD).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "vortiq/base/expected.hpp"

namespace vortiq::records::integration {

struct JsonFileError {
  enum class Kind : std::uint8_t {
    os,              // the file could not be opened or read; `code` holds the system's error
    invalid_data,    // the text is no JSON value followed by white space
    unexpected_eof,  // the text ended inside the value
    too_deep,        // the value nests deeper than the reader goes
  };
  Kind kind = Kind::os;
  std::error_code code;
  std::string message;  // for display: the system's text, or the reader's message with its position
};

vortiq::expected<nlohmann::json, JsonFileError> read_json_file_value(const std::filesystem::path& path);

}  // namespace vortiq::records::integration
