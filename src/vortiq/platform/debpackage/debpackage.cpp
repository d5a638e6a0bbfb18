/*
 * Reads what a Debian package file says of itself and decides whether it may replace the program
 * given as running. The check goes from the outer ar archive to the control tarball, held in
 * memory, then to the control file in it and the three fields picked from its text. Name,
 * architecture and version syntax are checked before the versions are compared, so the ordering
 * code gets the package's version only once its syntax has passed. The functions share no state,
 * and failures come back as Portuguese sentences in the result.
 */
#include "vortiq/platform/debpackage/debpackage.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>

namespace vortiq::platform::debpackage {

namespace {

// What is read into memory from a package: its control archive and the control file in it.
constexpr std::size_t kControlArchiveLimit = std::size_t{16} << 20;
constexpr std::size_t kControlFileLimit = std::size_t{1} << 20;

constexpr std::string_view kNotAPackage = "o arquivo não é um pacote Debian";

// Lets each early return below free the reader; archive_read_free also closes an archive that is
// still open.
struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<archive, ArchiveDeleter>;

// The current entry's bytes, or nothing when it cannot be read or is longer than `limit`.
std::optional<std::string> entry_data(archive* a, std::size_t limit) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    // A negative count is a libarchive status, so bytes already gathered are dropped rather than
    // returned as a shortened entry.
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    // Tested before the append, so data.size() never passes `limit` and the subtraction cannot
    // wrap. With a limit of 64 and 60 bytes held, a block of 4 is taken and one of 5 refused.
    if (static_cast<std::size_t>(n) > limit - data.size()) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
}

// Matches whole names only: "control.tar.xz" passes for the stem "control.tar", while
// "control.tar.bz2" does not and its member is passed over.
bool is_compressed_tar(std::string_view name, std::string_view stem) {
  return name == stem || name == std::string(stem) + ".gz" || name == std::string(stem) + ".xz" ||
         name == std::string(stem) + ".zst";
}

// The "control" file of a control archive held in memory.
std::optional<std::string> control_file(const std::string& control_archive) {
  Archive a(archive_read_new());
  if (!a) return std::nullopt;
  // These filters match the suffixes is_compressed_tar takes, and a plain tar needs none.
  // libarchive picks the filter from the bytes, not from the member's name.
  archive_read_support_filter_gzip(a.get());
  archive_read_support_filter_xz(a.get());
  archive_read_support_filter_zstd(a.get());
  archive_read_support_format_tar(a.get());
  // The reader works on the caller's buffer without copying it, so `control_archive` must outlive
  // `a`.
  if (archive_read_open_memory(a.get(), control_archive.data(), control_archive.size()) != ARCHIVE_OK) {
    return std::nullopt;
  }
  archive_entry* entry = nullptr;
  while (archive_read_next_header(a.get(), &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    const std::string_view path = name ? name : "";
    // Tar members may be stored with or without the leading "./". A directory or link of that name
    // is passed over.
    if ((path == "./control" || path == "control") && archive_entry_filetype(entry) == AE_IFREG) {
      return entry_data(a.get(), kControlFileLimit);
    }
  }
  return std::nullopt;
}

// The result is a view into `text`, not a copy. A carriage return goes only from the end, so
// "1.2\r" from a CRLF file gives "1.2".
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Control field names ignore case, so "version" counts as "Version". The casts matter because
// tolower is undefined for negative char values.
bool same_field(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Package, Version and Architecture of the first paragraph of a control file.
std::optional<Identity> control_fields(std::string_view text) {
  Identity found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a newline `end` is npos, so the last line is the whole rest, and the next statement
    // empties `text` to end the loop.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (trimmed(line).empty()) break;                           // the paragraph ends
    // Skipped before the search for a colon, so a description line such as " Version: 9" cannot
    // set a field.
    if (line.front() == ' ' || line.front() == '\t') continue;  // a continuation line
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto name = line.substr(0, colon);
    const auto value = std::string(trimmed(line.substr(colon + 1)));
    // A field given twice keeps its last value.
    if (same_field(name, "Package")) found.package = value;
    if (same_field(name, "Version")) found.version = value;
    if (same_field(name, "Architecture")) found.architecture = value;
  }
  if (found.package.empty() || found.version.empty() || found.architecture.empty()) return std::nullopt;
  return found;
}

// dpkg's ordering of one part: letters before other characters, "~" before the end, digit runs by value.
// Positions past the end order as the end does; any other byte, a NUL too, is a character like the others,
// so every step of the loops below moves on and each comparison ends.
int character_order(std::string_view s, std::size_t k) {
  if (k >= s.size()) return 0;
  const auto c = static_cast<unsigned char>(s[k]);
  if (std::isdigit(c)) return 0;
  if (std::isalpha(c)) return c;
  if (c == '~') return -1;
  // The offset puts punctuation after the letters: "+" gives 299 and "z" gives 122.
  return c + 256;
}

// Walks both texts in turns, a run of non-digits and then a run of digits, until one differs or
// both end. "1.0~rc1" against "1.0" is equal up to the "~", which gives -1 against 0 for the end,
// so the release candidate is older.
int compare_part(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  auto digit = [](std::string_view s, std::size_t k) {
    return k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])) != 0;
  };
  auto other = [&](std::string_view s, std::size_t k) { return k < s.size() && !digit(s, k); };
  while (i < a.size() || j < b.size()) {
    while (other(a, i) || other(b, j)) {
      const int ac = character_order(a, i);
      const int bc = character_order(b, j);
      if (ac != bc) return ac - bc;
      ++i;
      ++j;
    }
    while (i < a.size() && a[i] == '0') ++i;
    while (j < b.size() && b[j] == '0') ++j;
    // With leading zeros gone, the longer digit run is the larger number, and the first differing
    // digit decides only between runs of equal length. For "10" against "9" the difference is
    // negative, but a digit is left in `a`, so the result is 1. No number is built, so long runs
    // cannot overflow.
    int first_difference = 0;
    while (digit(a, i) && digit(b, j)) {
      if (!first_difference) first_difference = a[i] - b[j];
      ++i;
      ++j;
    }
    if (digit(a, i)) return 1;
    if (digit(b, j)) return -1;
    if (first_difference) return first_difference;
  }
  return 0;
}

// The parts are views into the split text, which must outlive them. The default epoch makes "1.0"
// equal to "0:1.0"; an absent revision stays empty and compares equal to "0".
struct Version {
  std::string_view epoch = "0";
  std::string_view upstream;
  std::string_view revision;
};

// Checks nothing itself: "1:2.0-rc-3" gives epoch "1", upstream "2.0-rc" and revision "3".
Version split_version(std::string_view text) {
  Version v;
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    v.epoch = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (const auto dash = text.rfind('-'); dash != std::string_view::npos) {
    v.revision = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  v.upstream = text;
  return v;
}

// An empty text passes, which is_valid_version relies on for versions without a revision.
bool all_of_set(std::string_view text, std::string_view extra) {
  for (const char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

constexpr std::string_view build_architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "i386";
#elif defined(__arm__)
  return "armhf";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return "ppc64el";
#elif defined(__s390x__)
  return "s390x";
#else
  return "";  // no package matches
#endif
}

}  // namespace

// Where build_architecture knows no name the architecture is empty, and check_update_package then
// refuses each package.
Identity this_program() {
  return Identity{.package = "vortiq",
                  .version = VORTIQ_PACKAGE_VERSION,
                  .architecture = std::string(build_architecture())};
}

expected<Identity, std::string> read_control(const std::filesystem::path& file) {
  Archive a(archive_read_new());
  if (!a) return unexpected(std::string(kNotAPackage));
  archive_read_support_format_ar(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 65536) != ARCHIVE_OK) {
    return unexpected(std::string(kNotAPackage));
  }
  std::optional<std::string> control_archive;
  bool data = false;
  archive_entry* entry = nullptr;
  // The loop goes on to the end of the archive after both members are found, so a bad header later
  // in it still refuses the file.
  for (int index = 0;; ++index) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return unexpected(std::string(kNotAPackage));
    const char* raw = archive_entry_pathname(entry);
    const std::string_view name = raw ? raw : "";
    if (index == 0) {
      // The format member comes first and says "2.x".
      auto format = name == "debian-binary" ? entry_data(a.get(), 64) : std::nullopt;
      if (!format || !format->starts_with("2.")) return unexpected(std::string(kNotAPackage));
    } else if (is_compressed_tar(name, "control.tar") && !control_archive) {
      // Only the first control archive counts; the condition above lets a second one pass unread.
      control_archive = entry_data(a.get(), kControlArchiveLimit);
      if (!control_archive)
        return unexpected(std::string("o arquivo de controle do pacote não pode ser lido"));
    } else if (is_compressed_tar(name, "data.tar")) {
      // Only the presence of this member is noted; its contents are not unpacked here.
      data = true;
    }
  }
  if (!control_archive) return unexpected(std::string("o pacote não tem arquivo de controle"));
  if (!data) return unexpected(std::string("o pacote não tem dados"));
  auto control = control_file(*control_archive);
  if (!control) return unexpected(std::string("o arquivo de controle do pacote não pode ser lido"));
  auto fields = control_fields(*control);
  if (!fields)
    return unexpected(std::string("o arquivo de controle não diz nome, versão e arquitetura do pacote"));
  return std::move(*fields);
}

bool is_valid_version(std::string_view text) {
  // Noted before the split, which gives an empty revision both for "1.0" and for "1.0-"; only the
  // second is invalid.
  const bool has_epoch = text.find(':') != std::string_view::npos;
  const bool has_revision = text.find('-') != std::string_view::npos;
  const Version v = split_version(text);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (v.epoch.empty() || !digits(v.epoch)) return false;
  if (v.upstream.empty() || (has_revision && v.revision.empty())) return false;
  // A colon belongs to the upstream part only after an epoch, a hyphen only before a revision: split_version
  // took the first colon and the last hyphen, so those left are allowed as they are.
  return all_of_set(v.upstream, has_epoch ? ".+~-:" : ".+~-") && all_of_set(v.revision, ".+~");
}

// The epoch outranks the rest: "1:1.0" is newer than "2.0", whose epoch is 0.
int compare_versions(std::string_view a, std::string_view b) {
  const Version x = split_version(a);
  const Version y = split_version(b);
  if (int c = compare_part(x.epoch, y.epoch)) return c;
  if (int c = compare_part(x.upstream, y.upstream)) return c;
  return compare_part(x.revision, y.revision);
}

expected<Identity, std::string> check_update_package(const std::filesystem::path& file,
                                                     const Identity& running) {
  auto found = read_control(file);
  if (!found) return found;
  if (found->package != running.package) {
    return unexpected("o pacote é \"" + found->package + "\", não \"" + running.package + "\"");
  }
  if (running.architecture.empty() || found->architecture != running.architecture) {
    return unexpected("o pacote é para a arquitetura \"" + found->architecture + "\", não \"" +
                      running.architecture + "\"");
  }
  // Only a version of Debian's syntax is compared and shown: the text is the downloaded file's.
  if (!is_valid_version(found->version)) {
    return unexpected(std::string("a versão do pacote não é uma versão Debian válida"));
  }
  // Equal versions are refused too, also when spelled differently, as "1.0-0" and "1.0" are.
  if (compare_versions(found->version, running.version) <= 0) {
    return unexpected("a versão " + found->version + " do pacote não é mais nova que a " + running.version +
                      " em uso");
  }
  return found;
}

}  // namespace vortiq::platform::debpackage
