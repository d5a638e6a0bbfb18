// Path text as integration scripts write it: the component rules of Windows paths (a drive such as C:,
// a UNC share \\server\share, a device \\.\name or a verbatim \\?\ prefix, then names separated by "\"
// or "/"), applied to the text alone. On this system a path reaches the file system with every "\" made
// a "/" (native_path), and join puts "/" between parts unless the path already uses "\" only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortiq::integration::luascript {

struct PathComponent {
  enum class Kind { prefix, root, current, parent, name };
  Kind kind;
  std::size_t begin;  // byte range in the text
  std::size_t end;
};

struct ParsedPath {
  std::size_t prefix_length = 0;  // 0: none
  bool prefix_is_drive = false;   // C: or \\?\C:
  bool prefix_is_verbatim = false;
  bool has_root = false;  // a separator after the prefix, or a prefix that implies one
  std::vector<PathComponent> components;
};

ParsedPath parse_path(std::string_view text);

// The last name, unless it is "..", a root, a prefix or a leading ".".
std::optional<std::string> path_file_name(std::string_view text);
// The text before the last component (trailing separators and "." names dropped, a root kept); none for
// an empty path or one that is only a prefix and root.
std::optional<std::string> path_parent(std::string_view text);
// Appends `part` to `base` by the replacement and separator rules of a Windows path.
std::string path_join(std::string base, std::string_view part);

// The path as this system's calls take it: every "\" becomes "/".
std::string native_path(std::string_view text);

// A path made absolute against the working folder with "." and ".." resolved, without asking the file
// system. Nothing when the result is not UTF-8.
std::optional<std::string> absolute_path(std::string_view text);

// The quoted form: in double quotes, with \\, \", \t, \r, \n, \0 and \u{..} escapes.
std::string quoted_path(std::string_view text);

}  // namespace vortiq::integration::luascript
