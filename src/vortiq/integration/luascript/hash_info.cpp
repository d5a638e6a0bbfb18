// filehash, fileinfo and mktmpdir.
#include "vortiq/base/fd.hpp"
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/luascript/path_rules.hpp"
#include "vortiq/misc/digest/digest.hpp"
#include "vortiq/platform/peversion/peversion.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::integration::luascript {

HostResult filehash(Call& call) {
  VQ_TRY(path, call.text(1));
  // open takes a C string and would stop at an embedded NUL, hashing a different, shorter path, so
  // such text is refused first.
  if (path->find('\0') != std::string::npos)
    return unexpected(os_error_text("strings passed to WinAPI cannot contain NULs"));
  const UniqueFd fd(::open(native_path(*path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return unexpected(os_error(errno));
  auto text = misc::digest::sha256_descriptor(fd.get());
  // Error 0 marks a digest failure that carries no system code. os_error would print the system's
  // success message for it, so it gets a text of its own.
  if (!text && text.error() == 0) return unexpected(os_error_text("cannot compute SHA-256"));
  if (!text) return unexpected(os_error(text.error()));
  return Results{Value(Scalar(std::move(*text)))};
}

HostResult fileinfo(Call& call) {
  VQ_TRY(path, call.text(1));
  // Unlike filehash, a NUL in the path or a file without readable version strings gives nil
  // instead of an error.
  if (path->find('\0') != std::string::npos) return Results{Value(Scalar())};
  auto strings = platform::peversion::read_file_version_strings(native_path(*path));
  if (!strings) return Results{Value(Scalar())};
  Table table;
  table.fields = {{"file_version", strings->file_version},
                  {"product_version", strings->product_version},
                  {"product_name", strings->product_name},
                  {"internal_name", strings->internal_name}};
  return Results{Value(std::move(table))};
}

HostResult mktmpdir(Call&) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  if (base.is_relative()) base = std::filesystem::absolute(base, ec);
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::minstd_rand random(std::random_device{}());
  // The distribution includes both ends, so the upper one is 61 for the 62 letters; 62 would index
  // past the last.
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  for (int attempt = 0; attempt < 65536; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += letters[pick(random)];
    const std::string folder = (base / name).string();
    // mkdir tests and claims the name in one step, so two processes drawing the same name cannot
    // both get the folder.
    if (::mkdir(folder.c_str(), 0777) == 0) return Results{Value(Scalar(folder))};
    // Copied before the error strings are built, since library calls may overwrite errno. A taken
    // name draws again; another code ends the search at once.
    const int code = errno;
    if (code == EEXIST || code == EADDRINUSE) continue;
    auto error = os_error(code);
    error.text += " at path " + quoted_path(folder);
    return unexpected(std::move(error));
  }
  return unexpected(os_error_text("too many temporary files exist at path " + quoted_path(base.string())));
}

}  // namespace vortiq::integration::luascript
