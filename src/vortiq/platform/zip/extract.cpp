/*
 * Unpacks a Zip archive below a destination folder in two passes. The first counts the entries and
 * finds those stored as pipes, devices or sockets, before anything is written; the second opens
 * the archive afresh and writes, skips or refuses each entry. Folders are reached step by step
 * through descriptors starting at the destination, and file contents pass through one budget that
 * bounds the total size. An entry of an unwanted kind or name is skipped and listed in the report,
 * while a damaged archive, a passed limit or a file error ends the extraction, with the entries
 * unpacked before it left in place.
 */
#include "vortiq/platform/zip/extract.hpp"

#include "vortiq/base/fd.hpp"
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::platform::zip {

namespace {

std::string os_text(int code) {
  return std::error_code(code, std::system_category()).message() + " (os error " + std::to_string(code) + ")";
}

Error file_error(int code) {
  return Error{Error::Kind::file, os_text(code)};
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

Error archive_error(archive* a) {
  const char* text = archive_error_string(a);
  std::string reason = text ? text : "unknown error";
  // The kind of failure is told by the reader's text alone. The first letters are left out so that
  // "Unsupported" and "unsupported", "Encrypted" and "encryption" all match.
  const bool unsupported =
      reason.find("nsupported") != std::string::npos || reason.find("ncrypt") != std::string::npos;
  return Error{Error::Kind::archive,
               (unsupported ? "unsupported Zip archive: " : "invalid Zip archive: ") + reason};
}

// The reader and the descriptor it reads; the reader goes first.
struct OpenArchive {
  // Members are destroyed in reverse order, so declaring the descriptor first keeps it open until
  // the reader is freed.
  UniqueFd fd;
  Archive reader;
  archive* get() const { return reader.get(); }
};

expected<OpenArchive, Error> open_archive(const std::filesystem::path& path) {
  // Opened by us, so that a missing or unreadable file is the system's error, not the reader's.
  OpenArchive opened{UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), nullptr};
  if (opened.fd.get() < 0) return unexpected(file_error(errno));
  struct stat st {};
  if (::fstat(opened.fd.get(), &st) != 0) return unexpected(file_error(errno));
  // Opening a folder for reading succeeds, so it is refused here with the system's error for a
  // folder.
  if (S_ISDIR(st.st_mode)) return unexpected(file_error(EISDIR));
  opened.reader.reset(archive_read_new());
  if (!opened.reader)
    return unexpected(Error{Error::Kind::archive, "invalid Zip archive: cannot start the reader"});
  // Only the seekable Zip reader is enabled: other formats are refused, and entries come from the
  // central directory, the same records that `special_entry_names` reads.
  archive_read_support_format_zip_seekable(opened.get());
  if (archive_read_open_fd(opened.get(), opened.fd.get(), 64 * 1024) != ARCHIVE_OK) {
    return unexpected(archive_error(opened.get()));
  }
  return opened;
}

// Splits a safe name into its folder steps and final name ("" when the entry is a folder).
struct SplitName {
  std::vector<std::string> folders;
  std::string file;
};

SplitName split(std::string_view name) {
  // "a/./b//c.txt" gives the folders a and b and the file c.txt; "a/b/" gives the same folders and
  // no file. ".." is not handled here, so the name must have passed `is_safe_entry_name`.
  SplitName parts;
  std::size_t start = 0;
  while (start < name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) {
      auto last = std::string(name.substr(start));
      if (last != ".") parts.file = std::move(last);
      break;
    }
    auto step = name.substr(start, slash - start);
    if (!step.empty() && step != ".") parts.folders.emplace_back(step);
    start = slash + 1;
  }
  return parts;
}

// Opens (creating when missing) each folder step below `root`, never following a link.
expected<UniqueFd, Error> open_folders(int root, const std::vector<std::string>& folders) {
  UniqueFd current(::dup(root));
  if (current.get() < 0) return unexpected(file_error(errno));
  for (const auto& step : folders) {
    // A step that exists already is fine here even if it is a file; the open below then fails for
    // anything but a folder.
    if (::mkdirat(current.get(), step.c_str(), 0755) != 0 && errno != EEXIST)
      return unexpected(file_error(errno));
    UniqueFd next(::openat(current.get(), step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // A link in the path may show as ELOOP or ENOTDIR; the caller sees ENOTDIR for both.
    if (next.get() < 0) return unexpected(file_error(errno == ELOOP ? ENOTDIR : errno));
    current = std::move(next);
  }
  return current;
}

// One budget serves all entries of an extraction, so many small files count together against the
// limits.
struct Budget {
  const Limits& limits;
  std::uint64_t written = 0;
};

// The entry's permission bits for owner, group and others (never setuid, setgid or sticky); the owner can
// always read and write what was unpacked. The process umask applies on creation.
mode_t file_mode(archive_entry* entry) {
  // 04755 becomes 0755, 0444 becomes 0644, and a stored mode of 0 becomes 0600.
  return (archive_entry_perm(entry) & 0777) | 0600;
}

expected<void, Error> write_entry(archive* a, int folder, const std::string& name, mode_t mode,
                                  Budget& budget) {
  // Unpacked many at a time: not flushed one by one, only renamed into place whole.
  auto out = misc::atomic_file::TemporaryFile::create_at(folder, name, {.mode = mode, .sync = false});
  if (!out) return unexpected(file_error(out.error().code.value()));

  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return unexpected(archive_error(a));
    budget.written += static_cast<std::uint64_t>(n);
    // The bytes taken from the archive file so far, raised to at least 1 because the ratio divides
    // by them.
    const auto read = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_filter_bytes(a, -1), 1));
    // Tested before the block is written. The ratio counts only past `ratio_after_bytes`, since a
    // small repetitive file may shrink a lot, and it is a whole-number division: with a
    // `max_ratio` of 100, 10050 bytes from 100 give 100 and pass, 10100 give 101 and fail.
    if (budget.written > budget.limits.max_total_bytes || (budget.written > budget.limits.ratio_after_bytes &&
                                                           budget.written / read > budget.limits.max_ratio)) {
      return unexpected(Error{Error::Kind::limit, "the archive unpacks to more than its size allows"});
    }
    if (auto written = out->write(std::string_view(buffer, static_cast<std::size_t>(n))); !written) {
      return unexpected(file_error(written.error().code.value()));
    }
  }
  if (auto committed = out->commit(); !committed)
    return unexpected(file_error(committed.error().code.value()));
  return {};
}

// Little-endian fields of the archive's own records.
std::uint32_t le(const unsigned char* p, int bytes) {
  // Goes from the last byte down, so 50 4B 05 06 gives 0x06054b50. The result has 32 bits, so
  // `bytes` is at most 4.
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return static_cast<std::uint32_t>(v);
}
std::uint64_t le64(const unsigned char* p) {
  return (std::uint64_t{le(p + 4, 4)} << 32) | le(p, 4);
}

bool read_at(int fd, std::uint64_t offset, void* out, std::size_t size) {
  // A read may return fewer bytes than asked, hence the loop; meeting the file's end first is a
  // failure. pread leaves the file position alone, which matters because the archive reader uses
  // the same descriptor.
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The names of the entries whose stored Unix type is a pipe, a device or a socket, read from the central
// directory itself: the reader hands a pipe over as a plain file. Nothing when the directory cannot be found.
std::optional<std::map<std::string, SkippedKind>> special_entry_names(int fd) {
  struct stat st {};
  // The end record takes at least 22 bytes; with a smaller file the subtraction that starts the
  // search below would wrap around.
  if (::fstat(fd, &st) != 0 || st.st_size < 22) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The end record: its signature within the last 22 + 65535 bytes (a comment may follow it).
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (!read_at(fd, size - tail_size, tail.data(), tail.size())) return std::nullopt;
  std::optional<std::uint64_t> end_at;
  // Searches backwards from the last place where a whole record fits, so the signature nearest the
  // file's end is taken. A tail of 22 bytes leaves i = 0 alone to try.
  for (std::uint64_t i = tail_size - 22 + 1; i-- > 0;) {
    if (le(&tail[i], 4) == 0x06054b50) {
      end_at = size - tail_size + i;
      break;
    }
  }
  if (!end_at) return std::nullopt;
  const unsigned char* end = &tail[*end_at - (size - tail_size)];
  std::uint64_t count = le(end + 10, 2);
  std::uint64_t directory_size = le(end + 12, 4);
  std::uint64_t directory_end = *end_at;
  // A field with all bits set means that the value did not fit and stands in the Zip64 record; one
  // such field is enough to go there.
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || le(end + 16, 4) == 0xFFFFFFFF) {
    // Zip64: the locator just before the end record leads to the larger end record.
    unsigned char locator[20];
    if (*end_at < 20 || !read_at(fd, *end_at - 20, locator, sizeof locator) || le(locator, 4) != 0x07064b50)
      return std::nullopt;
    unsigned char record[56];
    const std::uint64_t record_at = le64(locator + 8);
    if (!read_at(fd, record_at, record, sizeof record) || le(record, 4) != 0x06064b50) return std::nullopt;
    count = le64(record + 32);
    directory_size = le64(record + 40);
    directory_end = record_at;
  }
  // Located from its end, so that data put before the archive (a self-extractor) moves nothing.
  if (directory_size > directory_end || directory_size > (std::uint64_t{1} << 32)) return std::nullopt;
  // The size is the archive's own claim, so the test above bounds this allocation by the bytes
  // that precede the end record and by 4 GiB.
  std::vector<unsigned char> directory(directory_size);
  if (!read_at(fd, directory_end - directory_size, directory.data(), directory.size())) return std::nullopt;
  std::map<std::string, SkippedKind> special;
  std::size_t at = 0;
  for (std::uint64_t n = 0; n < count; ++n) {
    // 46 bytes are the fixed part of a directory record. A count higher than the records present
    // ends here with nothing, not with a partial list.
    if (at + 46 > directory.size() || le(&directory[at], 4) != 0x02014b50) return std::nullopt;
    const unsigned char* header = &directory[at];
    const std::size_t name_length = le(header + 28, 2);
    const std::size_t record_length = 46 + name_length + le(header + 30, 2) + le(header + 32, 2);
    if (at + record_length > directory.size()) return std::nullopt;
    // The upper byte of this field names the system that made the entry, 3 being Unix; only then
    // do the upper 16 bits of the attributes hold a Unix mode. Attributes of 0x11A40000 give the
    // mode 010644, whose type bits say pipe.
    const bool unix_made = (le(header + 4, 2) >> 8) == 3;
    const auto type = (le(header + 38, 4) >> 16) & S_IFMT;
    if (unix_made && (type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK)) {
      const SkippedKind kind = type == S_IFIFO    ? SkippedKind::fifo
                               : type == S_IFSOCK ? SkippedKind::socket
                                                  : SkippedKind::device;
      special.emplace(std::string(reinterpret_cast<const char*>(header + 46), name_length), kind);
    }
    at += record_length;
  }
  return special;
}

std::string entry_name(archive_entry* entry) {
  // The UTF-8 form is absent when the stored name cannot be converted; the raw bytes then serve as
  // the name.
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* raw = archive_entry_pathname(entry)) return raw;
  return {};
}

// "./", ".": a name made of "." steps only, which stands for the archive's root.
bool names_root(std::string_view name) {
  return !name.empty() && name.front() != '/' && name.find_first_not_of("./") == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

}  // namespace

// The name is cut into steps the way `split` does it, and a single ".." refuses it, even in
// "a/../b", which would stay inside. "./a" and "a//b" pass; "./" fails because no step names
// anything.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // A backslash separates folders on Windows, and a NUL byte would cut the name short in system
  // calls.
  if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive, as in C:x
  bool has_name = false;
  std::size_t start = 0;
  while (start <= name.size()) {
    auto slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    auto step = name.substr(start, slash - start);
    if (step == "..") return false;
    if (!step.empty() && step != ".") has_name = true;
    start = slash + 1;
  }
  return has_name;
}

// An archive of no entries is its end record alone, which the reader does not recognise.
bool is_empty_archive(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  unsigned char head[4] = {};
  // A file that cannot be opened or is shorter than 4 bytes gives false, and `open_archive` then
  // reports what is wrong with it.
  return fd.get() >= 0 && ::read(fd.get(), head, 4) == 4 && head[0] == 'P' && head[1] == 'K' &&
         head[2] == 5 && head[3] == 6;
}

expected<Report, Error> extract_zip(const std::filesystem::path& archive_path,
                                    const std::filesystem::path& destination, const ExtractOptions& options) {
  Report report;
  std::map<std::string, SkippedKind> special;  // entries stored as pipes, devices or sockets
  if (is_empty_archive(archive_path)) {
    // Returns before the destination is created, so an empty archive makes no folder.
    if (options.progress) options.progress(0, 0);
    return report;
  }
  {
    // First pass over the central directory: the count drives the progress and the entry limit.
    VQ_TRY(counting, open_archive(archive_path));
    auto found = special_entry_names(counting->fd.get());
    if (!found)
      return unexpected(
          Error{Error::Kind::archive, "invalid Zip archive: the central directory cannot be read"});
    special = std::move(*found);
    // Each special name has to be met again among the reader's names, in its UTF-8 or raw form;
    // those left over could not be recognised in the second pass.
    std::set<std::string> unmatched;
    for (const auto& [name, kind] : special) unmatched.insert(name);
    archive_entry* entry = nullptr;
    for (;;) {
      const int rc = archive_read_next_header(counting->get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      // A warning still delivers a usable entry; the codes below it are failures.
      if (rc < ARCHIVE_WARN) return unexpected(archive_error(counting->get()));
      unmatched.erase(entry_name(entry));
      if (const char* raw = archive_entry_pathname(entry)) unmatched.erase(raw);
      archive_read_data_skip(counting->get());
      if (++report.entries > options.limits.max_entries) {
        return unexpected(Error{Error::Kind::limit, "the archive holds more entries than allowed"});
      }
    }
    // A pipe or device whose name the reader gives otherwise could not be told from a file below.
    if (!unmatched.empty()) {
      return unexpected(Error{Error::Kind::archive, "unsupported Zip archive: entry \"" + *unmatched.begin() +
                                                        "\" is neither a file nor a folder"});
    }
  }
  if (options.progress) options.progress(0, report.entries);

  std::error_code ec;
  std::filesystem::create_directories(destination, ec);
  if (ec) return unexpected(file_error(ec.value()));
  // The destination itself may be a link and is followed; links are refused only in the steps
  // below it.
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return unexpected(file_error(errno));

  // The first reader has run to the end of the archive, so the second pass needs a new one.
  VQ_TRY(reading, open_archive(archive_path));
  archive* a = reading->get();
  Budget budget{options.limits};
  std::uint64_t done = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int rc = archive_read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return unexpected(archive_error(a));
    if (archive_entry_is_encrypted(entry)) {
      return unexpected(Error{Error::Kind::archive, "unsupported Zip archive: encrypted entry"});
    }
    std::string name = entry_name(entry);
    const char* raw = archive_entry_pathname(entry);
    const auto type = archive_entry_filetype(entry);
    const bool is_folder = name.ends_with('/') || type == AE_IFDIR;
    auto stored_special = special.find(name);
    if (stored_special == special.end() && raw) stored_special = special.find(raw);
    // Moves the name out, so a branch that calls this must not use `name` afterwards.
    const auto skip = [&report, &name](SkippedKind kind) {
      report.skipped.push_back(std::move(name));
      report.skipped_kinds.push_back(kind);
    };
    // Comes before the type tests because the reader may call such an entry a regular file. The
    // name is tested next, so a link with an unsafe name is reported as unsafe_name, not as
    // symbolic_link.
    if (stored_special != special.end()) {
      skip(stored_special->second);
    } else if (is_folder && names_root(name)) {
      // The root exists already, so there is nothing to create, and the entry counts as extracted.
      report.extracted.push_back(std::move(name));
    } else if (!is_safe_entry_name(name)) {
      skip(SkippedKind::unsafe_name);
    } else if (!is_folder && type != AE_IFREG) {
      skip(type == AE_IFLNK                       ? SkippedKind::symbolic_link
           : type == AE_IFIFO                     ? SkippedKind::fifo
           : type == AE_IFCHR || type == AE_IFBLK ? SkippedKind::device
           : type == AE_IFSOCK                    ? SkippedKind::socket
                                                  : SkippedKind::other);
    } else {
      auto parts = split(name);
      // A folder known by its type alone has no closing slash: "a/b" splits into the folder a and
      // the file b, and b has to join the folders to be created as one.
      if (is_folder && !parts.file.empty()) {
        parts.folders.push_back(std::move(parts.file));
        parts.file.clear();
      }
      VQ_TRY(folder, open_folders(root.get(), parts.folders));
      if (!parts.file.empty()) {
        VQ_TRY_VOID(write_entry(a, folder->get(), parts.file, file_mode(entry), budget));
      }
      report.extracted.push_back(std::move(name));
    }
    // Skipped entries count too, so the progress reaches the total of the first pass.
    ++done;
    if (options.progress) options.progress(done, report.entries);
  }
  return report;
}

}  // namespace vortiq::platform::zip
