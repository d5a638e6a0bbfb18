/*
 * Packs a folder tree into a zip archive through libarchive without compressing it. The walk uses
 * an explicit stack instead of recursion: one call handles one folder, writes its files at once
 * and pushes its sub-folders, and the outer loop pops until nothing is pending. Each file passes
 * through a header that states its size and then a copy that must deliver exactly that many bytes.
 * Output goes to a temporary file that replaces the target only after the archive has been closed,
 * so an early error return leaves the target as it was.
 */
#include "vortiq/platform/zip/write.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::platform::zip {

namespace fs = std::filesystem;

namespace {

// The code is passed in rather than read from errno here, so the same text serves system calls and
// std::error_code values; code 2 on Linux gives "No such file or directory (os error 2)".
Error file_error(int code) {
  return Error{Error::Kind::file, std::error_code(code, std::system_category()).message() + " (os error " +
                                      std::to_string(code) + ")"};
}

// libarchive may have no message set and return null, which must not reach the string
// concatenation.
Error writer_error(archive* a) {
  const char* text = archive_error_string(a);
  return Error{Error::Kind::archive,
               std::string("cannot write the Zip archive: ") + (text ? text : "unknown error")};
}

struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Writer = std::unique_ptr<archive, WriterDeleter>;

struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

expected<void, Error> write_header(archive* a, const std::string& name, const struct stat& st, bool folder) {
  Entry entry(archive_entry_new());
  if (!entry) return unexpected(Error{Error::Kind::archive, "cannot write the Zip archive: out of memory"});
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), folder ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry.get(), folder ? 0755 : 0644);
  // A folder's st_size is the size of its own directory data, not content to pack, so folders
  // state 0.
  archive_entry_set_size(entry.get(), folder ? 0 : static_cast<la_int64_t>(st.st_size));
  archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  // Anything but ARCHIVE_OK fails, so a mere libarchive warning about an entry also ends the
  // packing.
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) return unexpected(writer_error(a));
  return {};
}

// Copies the file's bytes into the open entry. The header promised `size` bytes: a file that changed size
// meanwhile is an error rather than a damaged entry.
expected<void, Error> write_content(archive* a, const fs::path& file, std::uint64_t size) {
  // O_NOFOLLOW makes the open fail if the file was replaced by a symbolic link after lstat saw a
  // plain file.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return unexpected(file_error(errno));
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t written = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(file_error(errno));
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // Stops before passing on more than the header stated. With size 100, a read of 120 ends here;
    // a file cut to 80 ends at n == 0. Both then fail the comparison below.
    if (written > size) break;
    if (archive_write_data(a, buffer.data(), static_cast<std::size_t>(n)) != n)
      return unexpected(writer_error(a));
  }
  if (written != size) {
    return unexpected(Error{Error::Kind::file, file.string() + " changed while it was packed"});
  }
  return {};
}

// One folder's entries in listing order; its sub-folders are pushed for later.
expected<void, Error> write_folder(archive* a, const fs::path& folder, const std::string& prefix,
                                   std::vector<std::pair<fs::path, std::string>>& pending) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return unexpected(file_error(ec.value()));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return unexpected(file_error(ec.value()));
    const fs::path path = it->path();
    struct stat st {};
    // lstat describes a link itself; stat would report its target, and a linked folder would be
    // walked.
    if (::lstat(path.c_str(), &st) != 0) return unexpected(file_error(errno));
    const std::string name = prefix + path.filename().string();
    if (S_ISDIR(st.st_mode)) {
      VQ_TRY_VOID(write_header(a, name + "/", st, true));
      pending.emplace_back(path, name + "/");
    } else if (S_ISREG(st.st_mode)) {
      VQ_TRY_VOID(write_header(a, name, st, false));
      VQ_TRY_VOID(write_content(a, path, static_cast<std::uint64_t>(st.st_size)));
    }
  }
  // A failed increment turns the iterator into the end iterator, so the loop ends as if the
  // listing were complete; only this check tells the two apart.
  if (ec) return unexpected(file_error(ec.value()));
  return {};
}

}  // namespace

expected<void, Error> write_zip_stored(const fs::path& folder, const fs::path& archive_path) {
  // Written under a temporary name beside its target; removed unless it was renamed over it.
  auto partial = misc::atomic_file::TemporaryFile::create(archive_path);
  if (!partial) return unexpected(file_error(partial.error().code.value()));
  // Declared after the temporary file and so destroyed before it: freeing an unfinished archive
  // may still use the descriptor.
  Writer writer(archive_write_new());
  if (!writer) return unexpected(Error{Error::Kind::archive, "cannot write the Zip archive: out of memory"});
  archive* a = writer.get();
  if (archive_write_set_format_zip(a) != ARCHIVE_OK ||
      archive_write_set_options(a, "zip:compression=store") != ARCHIVE_OK ||
      archive_write_open_fd(a, partial->fd()) != ARCHIVE_OK) {
    return unexpected(writer_error(a));
  }
  std::vector<std::pair<fs::path, std::string>> pending;
  VQ_TRY_VOID(write_folder(a, folder, "", pending));
  while (!pending.empty()) {
    // Moved out before the pop, because the call below pushes onto the same vector.
    auto [path, prefix] = std::move(pending.back());
    pending.pop_back();
    VQ_TRY_VOID(write_folder(a, path, prefix, pending));
  }
  // Writes the central directory; the descriptor stays ours.
  if (archive_write_close(a) != ARCHIVE_OK) return unexpected(writer_error(a));
  if (auto committed = partial->commit(); !committed)
    return unexpected(file_error(committed.error().code.value()));
  return {};
}

}  // namespace vortiq::platform::zip
