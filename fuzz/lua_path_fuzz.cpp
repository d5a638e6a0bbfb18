// libFuzzer target: the path rules the script host applies to the paths integration scripts give.
#include "fuzz_check.hpp"
#include "vortiq/integration/luascript/path_rules.hpp"

// Splits the input at the first NUL into a path and a part to join to it, then checks what the
// path functions return for them. The path alone goes through parsing, file name, parent and
// quoting; the joined path goes on to the native and absolute forms.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vortiq::integration::luascript;
  using vortiq::fuzz::require;
  vortiq::fuzz::Input input(data, size);
  const std::string_view text = input.until('\0');
  const std::string_view part = input.rest();

  const ParsedPath parsed = parse_path(text);
  require(parsed.prefix_length <= text.size(), "the prefix lies in the text");
  std::size_t at = 0;
  for (const auto& c : parsed.components) {
    require(c.begin <= c.end && c.end <= text.size(), "a component lies in the text");
    // `at` is the previous component's end, so two that touch pass and one that starts earlier
    // doesn't.
    require(c.begin >= at, "components come in order without overlapping");
    at = c.end;
  }
  if (auto name = path_file_name(text)) {
    require(!name->empty() && *name != "..", "a file name is a name");
    // After a verbatim prefix only "\\" separates.
    const char* separators = parsed.prefix_is_verbatim ? "\\" : "/\\";
    require(name->find_first_of(separators) == std::string::npos, "a file name holds no separator", *name);
  }
  if (auto parent = path_parent(text)) require(parent->size() < text.size(), "a parent is shorter");
  const std::string joined = path_join(std::string(text), part);
  require(native_path(joined).find('\\') == std::string::npos, "a native path holds no backslash");
  if (auto absolute = absolute_path(joined)) {
    require(!absolute->empty() && absolute->front() == '/', "an absolute path starts at the root");
    // The added slash lets one search also find a step at the very end: "/a/.." becomes "/a/../".
    const std::string padded = *absolute + "/";
    require(padded.find("/../") == std::string::npos && padded.find("/./") == std::string::npos,
            "an absolute path holds no . or .. step");
  }
  const std::string quoted = quoted_path(text);
  // Without the size check a lone quote would count as both the opening and the closing one.
  require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"', "a quoted path is quoted");
  return 0;
}
