// The package file of one self-update: "temp" + 6 random letters or digits + the package extension in the
// download folder, created exclusively (an existing file is never reused or followed). It is removed when
// dropped unless kept.
#pragma once

#include "vortiq/base/expected.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace vortiq::settings {

class InstallerFile {
 public:
  static expected<InstallerFile, std::string> create(const std::filesystem::path& folder);
  InstallerFile(InstallerFile&& other) noexcept;
  InstallerFile& operator=(InstallerFile&&) = delete;
  ~InstallerFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes all of `data`; the system's text on failure.
  expected<void, std::string> write(std::string_view data);
  // Puts every byte on disk and closes the file.
  expected<void, std::string> close();
  // The file stays on disk when this object is dropped.
  void keep() { kept_ = true; }

 private:
  InstallerFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace vortiq::settings
