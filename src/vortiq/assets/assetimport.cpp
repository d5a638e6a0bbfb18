#include "vortiq/assets/assetimport.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"
#include "vortiq/misc/digest/digest.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::assets {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kReadBuffer = 8192;

std::string describe(std::string_view step, const fs::path& path, int error) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(error);
}

expected<UniqueFd, std::string> open_regular(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(describe("cannot open", path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return unexpected(describe("cannot read", path, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(describe("cannot read", path, EISDIR));
  return fd;
}

// Reads all of `fd`, handing each piece to `sink`; false from the sink stops with its error.
template <class Sink>
expected<void, std::string> stream(int fd, const fs::path& path, Sink&& sink) {
  std::array<char, kReadBuffer> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(describe("cannot read", path, errno));
    }
    if (n == 0) return {};
    VQ_TRY_VOID(sink(buffer.data(), static_cast<std::size_t>(n)));
  }
}

// Whether the stored file is there whole: the content that its digest names.
bool stored_file_intact(const fs::path& file, const std::string& digest) {
  auto hash = asset_hash_file(file);
  return hash && *hash == digest;
}

}  // namespace

expected<std::string, std::string> asset_hash_file(const fs::path& path) {
  return misc::digest::sha256_file(path);
}

std::optional<Asset> asset_import_file(AssetStore& store, const fs::path& path) {
  const fs::path folder = store.read([](const AssetManager& m) { return m.assets_folder; });
  auto digest = asset_hash_file(path);
  if (!digest) return std::nullopt;
  // Known content whose file is whole is not copied again.
  if (auto known = store.lookup(*digest); known && stored_file_intact(folder / known->filename(), *digest))
    return known;

  // New content, or a stored file that was lost or damaged: a fresh copy, hashed as it is written, so the
  // name it gets is the digest of exactly the bytes it holds.
  auto source = open_regular(path);
  if (!source) return std::nullopt;
  // Named for no target yet: its name is the digest, known once every byte is written.
  auto copy = misc::atomic_file::TemporaryFile::create(folder / "asset");
  if (!copy) return std::nullopt;
  misc::digest::Sha256 sha;
  if (!sha.ok()) return std::nullopt;
  auto copied = stream(source->get(), path, [&](const char* data, std::size_t n) {
    sha.update(data, n);
    if (auto written = copy->write(std::string_view(data, n)); !written) {
      return expected<void, std::string>(unexpected(written.error().text()));
    }
    return expected<void, std::string>{};
  });
  if (!copied || !copy->finish()) return std::nullopt;
  auto written = sha.finish();
  if (!written) return std::nullopt;
  // The rename and the insert happen under one write lock, so a clean-up deletion of a forgotten file of
  // this name (which holds the read lock) can never remove the new copy.
  return store.write([&](AssetManager& m) -> std::optional<Asset> {
    auto found = asset_lookup(m, *written);
    if (!copy->commit_as(found ? found->filename() : *written)) return std::nullopt;
    if (found) return found;
    Asset asset(*written, *written);
    asset_insert(m, asset);
    return asset;
  });
}

std::optional<Asset> asset_import_file(const fs::path& path) {
  auto* store = asset_store();
  if (!store) return std::nullopt;
  return asset_import_file(*store, path);
}

}  // namespace vortiq::assets
