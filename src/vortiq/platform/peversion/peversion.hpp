// The version information of a Windows program file (PE image: .exe, .dll), read from the file itself:
// the version resource is found through the image's headers and resource directory, then queried the
// way the Windows version API does ("\VarFileInfo\Translation", "\StringFileInfo\<lang><cp>\<name>").
// Files are untrusted input: every offset and length is checked against the bytes that are there, and a
// file that does not hold what it claims gives no result rather than a partial one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vortiq::platform::peversion {

// Where the image's bytes come from: a whole buffer or a file read piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills `out` with the bytes at `offset`; false when they are not all there.
  virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Largest version resource read (real ones are a few KiB).
inline constexpr std::uint32_t max_version_resource = 1u << 20;

// The raw version resource (VS_VERSIONINFO), or nothing when the image has none or is malformed.
std::optional<std::vector<std::uint8_t>> read_version_resource(const ByteSource& image);

// A value of a version resource by its query path ("\VarFileInfo\Translation", keys compared without
// case): its bytes, and for text values their UTF-16 units. Nothing when the path is not there.
struct QueriedValue {
  std::span<const std::uint8_t> bytes;
  bool is_text = false;
};
std::optional<QueriedValue> query_version_value(std::span<const std::uint8_t> resource,
                                                std::string_view path);

struct VersionStrings {
  std::string file_version;
  std::string product_version;
  std::string product_name;
  std::string internal_name;
  friend bool operator==(const VersionStrings&, const VersionStrings&) = default;
};

// The four strings under the first language and code page that has a FileVersion, trying the first
// listed translation, then US English with code pages 04B0, 04E4 and 0000; all empty when none has.
VersionStrings version_strings_of(std::span<const std::uint8_t> resource);

// Both steps on a buffer or a file. Nothing when there is no version resource (or no readable file).
std::optional<VersionStrings> read_version_strings(std::span<const std::uint8_t> image);
std::optional<VersionStrings> read_file_version_strings(const std::filesystem::path& file);

}  // namespace vortiq::platform::peversion
