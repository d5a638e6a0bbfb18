// File paths inside JSON records: a path is written as its text, which must be valid UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vortiq/json/error.hpp"

namespace vortiq::records::path_text {

inline constexpr std::string_view invalid_utf8 = "path contains invalid UTF-8 characters";

// The path's text, or the error above when its bytes are not UTF-8.
json::Result<std::string> path_to_text(const std::filesystem::path& path);

bool is_valid_utf8(std::string_view bytes);

}  // namespace vortiq::records::path_text
