// Host functions on paths and files: pathabs, pathfilename, pathparent, join, exists, mkdir, read,
// write, readdir, rm, move, symlink (shelllink).
#include "vortiq/integration/luascript/files.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/integration/luascript/host.hpp"
#include "vortiq/integration/luascript/path_rules.hpp"
#include "vortiq/records/path_text/path_text.hpp"

#include <cerrno>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::integration::luascript {

namespace fs = std::filesystem;

namespace {

// Shared refusal for texts holding a NUL. The system calls take C strings, so "a\0b" would
// otherwise act on the path "a".
constexpr std::string_view nul_text = "strings passed to WinAPI cannot contain NULs";

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

Results nothing() {
  return {};
}
Results one(Scalar value) {
  return {Value(std::move(value))};
}
Scalar optional_text(const std::optional<std::string>& text) {
  return text ? Scalar(*text) : Scalar(std::monostate{});
}

// Kind of a path, links followed.
enum class Kind { missing, file, folder };
// Each stat failure counts as missing, a link without a target included; whatever exists and is
// not a folder, devices and sockets too, counts as a file.
Kind kind_of(const std::string& native) {
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return Kind::missing;
  return S_ISDIR(st.st_mode) ? Kind::folder : Kind::file;
}

}  // namespace

// Tries the folder itself first and climbs only on ENOENT. For c inside b inside a, with only a
// present, the first mkdir fails, the recursive call makes b, and the second mkdir makes c. An
// empty text succeeds without doing anything.
expected<void, HostError> make_folder_tree(const std::string& text) {
  if (text.empty()) return {};
  if (has_nul(text)) return unexpected(os_error_text(std::string(nul_text)));
  const std::string native = native_path(text);
  if (::mkdir(native.c_str(), 0777) == 0) return {};
  // Saved at once, because the calls that follow may change errno.
  int code = errno;
  if (code == ENOENT) {
    auto parent = path_parent(text);
    // Ends the climb at the top; a parent equal to the text itself would otherwise recurse without
    // end.
    if (!parent || parent->empty() || *parent == text)
      return unexpected(os_error_text("failed to create whole tree"));
    VQ_TRY_VOID(make_folder_tree(*parent));
    if (::mkdir(native.c_str(), 0777) == 0) return {};
    code = errno;
  }
  // A folder already there, or made by another process in the meantime, is a success. A file in
  // its place keeps the mkdir error, EEXIST.
  if (kind_of(native) == Kind::folder) return {};
  return unexpected(os_error(code));
}

expected<void, HostError> make_parent_folders(const std::string& text) {
  if (auto parent = path_parent(text); parent && !parent->empty()) return make_folder_tree(*parent);
  return {};
}

HostResult pathabs(Call& call) {
  VQ_TRY(path, call.text(1));
  if (path->empty()) return unexpected(os_error_text("cannot make an empty path absolute"));
  // A path with this prefix is returned exactly as given, before the NUL check and without
  // absolute_path.
  if (path->starts_with("\\\\?\\")) return one(*path);
  if (has_nul(*path)) return unexpected(os_error_text(std::string(nul_text)));
  return one(optional_text(absolute_path(*path)));
}

HostResult pathfilename(Call& call) {
  VQ_TRY(path, call.text(1));
  return one(optional_text(path_file_name(*path)));
}

HostResult pathparent(Call& call) {
  VQ_TRY(path, call.text(1));
  return one(optional_text(path_parent(*path)));
}

HostResult join(Call& call) {
  VQ_TRY(joined, call.bridged(1));
  std::string result = std::move(*joined);
  for (int position = 2; position <= call.argument_count(); ++position) {
    VQ_TRY(part, call.bridged(position));
    result = path_join(std::move(result), *part);
  }
  return one(std::move(result));
}

HostResult exists(Call& call) {
  VQ_TRY(path, call.bridged(1));
  // A path with a NUL cannot name a file, so the answer is false, where the other functions here
  // raise an error.
  if (has_nul(*path)) return one(false);
  return one(kind_of(native_path(*path)) != Kind::missing);
}

HostResult mkdir(Call& call) {
  VQ_TRY(path, call.bridged(1));
  VQ_TRY_VOID(make_folder_tree(*path));
  return nothing();
}

HostResult read(Call& call) {
  VQ_TRY(path, call.bridged(1));
  if (has_nul(*path)) return unexpected(os_error_text(std::string(nul_text)));
  const UniqueFd fd(::open(native_path(*path).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return unexpected(os_error(errno));
  // The bytes as they are, UTF-8 or not: a Lua string holds any bytes.
  auto content = read_all(fd.get());
  if (!content) return unexpected(os_error(content.error()));
  return one(std::move(*content));
}

HostResult write(Call& call) {
  // Both arguments are read before the disk is touched, so a bad one neither creates folders nor
  // empties the file.
  VQ_TRY(content, call.text(2));
  VQ_TRY(path, call.bridged(1));
  if (has_nul(*path)) return unexpected(os_error_text(std::string(nul_text)));
  VQ_TRY_VOID(make_parent_folders(*path));
  const fs::path native = native_path(*path);
  if (kind_of(native) == Kind::folder) return unexpected(os_error(EISDIR));
  // Written in place (created, or emptied): the file keeps its mode, owner and hard links, so a launcher
  // stays executable; a symbolic link is written through.
  UniqueFd fd(::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return unexpected(os_error(errno));
  const char* data = content->data();
  std::size_t left = content->size();
  // write may accept only part of the data: of 10000 bytes it may take 4096, and the next round
  // continues with the remaining 5904. Empty content skips the loop and leaves an empty file.
  while (left > 0) {
    const ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO stands in for it; continuing could loop forever.
    if (n <= 0) return unexpected(os_error(n < 0 ? errno : EIO));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (fd.close() != 0) return unexpected(os_error(errno));
  return nothing();
}

HostResult readdir(Call& call) {
  VQ_TRY(path, call.text(1));
  if (has_nul(*path)) return unexpected(os_error_text(std::string(nul_text)));
  DIR* dir = ::opendir(native_path(*path).c_str());
  if (!dir) return unexpected(os_error(errno));
  Table names;
  // The leading :: selects the system call; the plain name would find this host function. Names
  // come in the order the system gives them, unsorted.
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !records::path_text::is_valid_utf8(name)) continue;
    names.sequence.emplace_back(name);
  }
  ::closedir(dir);
  return Results{Value(std::move(names))};
}

HostResult rm(Call& call) {
  VQ_TRY(path, call.text(1));
  if (has_nul(*path)) return unexpected(os_error_text(std::string(nul_text)));
  const std::string native = native_path(*path);
  // kind_of follows links, so a link whose target is gone is reported as missing here, with the
  // path itself as the error text.
  if (kind_of(native) == Kind::missing) return unexpected(os_error_text(*path));
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return nothing();  // gone meanwhile
  std::error_code ec;
  // The type comes from lstat, so a link to a folder goes to unlink and the folder behind it keeps
  // its content.
  if (S_ISDIR(st.st_mode)) {
    fs::remove_all(native, ec);  // links inside are removed, not followed
  } else if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
    ec = std::error_code(errno, std::system_category());
  }
  if (ec) return unexpected(os_error(ec.value()));
  return nothing();
}

namespace {

// Moves the content of one folder into another, copying and deleting each file, then removes the source.
expected<void, std::string> merge_folders(const std::string& from, const std::string& to,
                                          const std::string& shown_from) {
  std::error_code ec;
  auto missing_text = [&](std::string_view what) {
    return "Path \"" + shown_from + "\"" + std::string(what);
  };
  if (kind_of(from) == Kind::missing) return unexpected(missing_text(" does not exist"));
  if (kind_of(from) != Kind::folder)
    return unexpected(missing_text(" is not a directory or you don't have access!"));
  fs::recursive_directory_iterator it(from, fs::directory_options::follow_directory_symlink, ec), end;
  if (ec) return unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto relative = it->path().lexically_relative(from);
    if (!records::path_text::is_valid_utf8(relative.native())) return unexpected(std::string("Invalid path"));
    // The position below the source is kept: with from /a and to /t, /a/b/c.txt goes to
    // /t/b/c.txt. A folder is visited before its entries, so its target exists when they are
    // copied.
    const fs::path target = fs::path(to) / relative;
    if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      // A source file is deleted only once its copy has succeeded.
      if (!ec) fs::remove(it->path(), ec);
    }
    if (ec) break;
  }
  // Also reached when advancing the iterator failed, which ends the loop with ec set. The source
  // tree is removed only if no step failed; otherwise what has not been moved stays.
  if (!ec) fs::remove_all(from, ec);
  if (ec) return unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
}

}  // namespace

HostResult move(Call& call) {
  VQ_TRY(from, call.text(1));
  VQ_TRY(to, call.text(2));
  if (has_nul(*from) || has_nul(*to)) return unexpected(os_error_text(std::string(nul_text)));
  VQ_TRY_VOID(make_parent_folders(*to));
  const std::string source = native_path(*from);
  const std::string target = native_path(*to);
  const Kind target_kind = kind_of(target);
  const Kind source_kind = kind_of(source);
  // Only folder onto folder is merged; the other combinations end in a rename.
  if (target_kind == Kind::folder && source_kind == Kind::folder) {
    if (auto merged = merge_folders(source, target, *from); !merged)
      return unexpected(deserialize_error(merged.error()));
    return nothing();
  }
  // A file cannot be renamed over a folder, so the folder is removed first. rmdir takes only an
  // empty one, so a folder with content stops the move.
  if (target_kind == Kind::folder && ::rmdir(target.c_str()) != 0) return unexpected(os_error(errno));
  if (::rename(source.c_str(), target.c_str()) != 0) return unexpected(os_error(errno));
  return nothing();
}

HostResult symlink(Call& call) {
  VQ_TRY(target, call.text(1));
  VQ_TRY(link, call.text(2));
  if (has_nul(*target) || has_nul(*link)) return unexpected(os_error_text(std::string(nul_text)));
  // The target must exist when the link is made. Unlike write and move, this creates no parent
  // folders, and an existing entry at the link path makes the call fail.
  if (kind_of(native_path(*target)) == Kind::missing)
    return unexpected(deserialize_error("o tipo de arquivo nao condiz"));
  if (::symlink(native_path(*target).c_str(), native_path(*link).c_str()) != 0)
    return unexpected(os_error(errno));
  return nothing();
}

}  // namespace vortiq::integration::luascript
