/*
 * Computes SHA-256 through OpenSSL's EVP interface, from data fed in pieces, a string, a
 * descriptor or a path. The EVP context doubles as the state: once it is null, after a failure or
 * after finish(), update() does nothing and finish() gives nullopt. The path version opens and
 * checks the file, then passes its descriptor to the descriptor version, which feeds each block
 * read to one hasher.
 */
#include "vortiq/misc/digest/digest.hpp"

#include "vortiq/base/fd.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace vortiq::misc::digest {

struct Sha256::Context {
  struct Free {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md.reset(EVP_MD_CTX_new());
  if (context_->md && EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr) != 1) context_->md.reset();
}
// Defaulted here rather than in the header because unique_ptr can only destroy a complete Context.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::ok() const {
  // A moved-from object has no Context at all, so both pointers are tested.
  return context_ && context_->md;
}

void Sha256::update(const void* data, std::size_t size) {
  if (ok() && EVP_DigestUpdate(context_->md.get(), data, size) != 1) context_->md.reset();
}

std::optional<std::string> Sha256::finish() {
  if (!ok()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  const bool done = EVP_DigestFinal_ex(context_->md.get(), out.data(), &n) == 1;
  // Dropped on success too: a finalized EVP context takes no more data, and the null pointer turns
  // later updates into no-ops.
  context_->md.reset();
  if (!done) return std::nullopt;
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: the byte 0xA7 gives 'a' (0xA7 >> 4 is 10), then '7'.
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 0x0F]);
  }
  return hex;
}

std::optional<std::string> sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

expected<std::string, int> sha256_descriptor(int fd) {
  Sha256 sha;
  if (!sha.ok()) return unexpected(0);
  VQ_TRY(read, read_to_end(fd, [&](const char* data, std::size_t size) { sha.update(data, size); }));
  auto hex = sha.finish();
  if (!hex) return unexpected(0);
  return std::move(*hex);
}

expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto failed = [&](std::string_view step, int code) {
    return unexpected(std::string(step) + " " + path.string() + ": " + std::strerror(code));
  };
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failed("cannot open", errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed("cannot read", errno);
  // A directory can be opened for reading, so the type is checked on the descriptor before any
  // read.
  if (!S_ISREG(st.st_mode)) return failed("cannot read", EISDIR);
  auto hex = sha256_descriptor(fd.get());
  // Code 0 means the digest failed and has no errno text, so it gets its own message below.
  if (!hex && hex.error() != 0) return failed("cannot read", hex.error());
  if (!hex) return unexpected(std::string("cannot compute SHA-256 of ") + path.string());
  return std::move(*hex);
}

}  // namespace vortiq::misc::digest
