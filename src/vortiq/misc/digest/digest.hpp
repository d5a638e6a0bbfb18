// SHA-256 of bytes as they stream by, written as 64 lower-case hexadecimal digits: the form asset ids and
// the scripts' file hashes take.
#pragma once

#include "vortiq/base/expected.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vortiq::misc::digest {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False once the digest could not be started or fed; finish() then gives nothing.
  bool ok() const;
  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything fed so far; the object cannot be fed again afterwards.
  std::optional<std::string> finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

std::optional<std::string> sha256_hex(std::string_view bytes);

// The digest of what is left to read from an open descriptor. The error is the errno of the read that
// failed, or 0 when the digest itself could not be computed.
expected<std::string, int> sha256_descriptor(int fd);

// The digest of a regular file's bytes; the error names the failing step, the path and the system's reason.
expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace vortiq::misc::digest
