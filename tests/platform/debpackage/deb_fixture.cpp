/*
 * Builds .deb files entirely in memory with libarchive: two gzip-compressed ustar archives, one
 * for control and one for data, become members of an outer ar archive. One helper writes all
 * three, taking a callback for format and filter, and gathers the output in a string. The
 * fixture's fields set the control text and the names, order and presence of the outer members, so
 * a test can spoil one part of an otherwise whole package.
 */
#include "deb_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vortiq::testing {

namespace {

// libarchive takes the returned count as the bytes consumed, so the full size tells it nothing is
// left to resend.
la_ssize_t append_to(archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Writes the members, in order, with the archive format and compression that `setup` chooses.
std::string write_archive(void (*setup)(archive*),
                          const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  // Declared after `out` so that it is destroyed first: freeing an open archive may still write
  // through the callback.
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  setup(a.get());
  if (archive_write_open(a.get(), &out, nullptr, append_to, nullptr) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a.get()));
  }
  for (const auto& [name, data] : members) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // Both formats store the size in the member's header, ahead of the data, so it must be set
    // before the header is written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
    archive_write_header(a.get(), entry.get());
    archive_write_data(a.get(), data.data(), data.size());
  }
  // Closing pushes the compressor's last bytes and the archive's trailer into `out`, so it has to
  // come before the return.
  archive_write_close(a.get());
  return out;
}

std::string machine_architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace

std::string deb_control_text(const DebFixture& f) {
  const std::string architecture = f.architecture.empty() ? machine_architecture() : f.architecture;
  // The fields go in verbatim, embedded NULs included, which lets a test put a NUL in the version.
  return "Package: " + f.package + "\nVersion: " + f.version + "\nArchitecture: " + architecture +
         "\nMaintainer: Tests <tests@localhost>\nDescription: a test package\n long description\n";
}

std::string deb_bytes(const DebFixture& f) {
  const std::string control = write_archive(
      [](archive* a) {
        archive_write_set_format_ustar(a);
        archive_write_add_filter_gzip(a);
      },
      {{"./control", deb_control_text(f)}});
  const std::string data = write_archive(
      [](archive* a) {
        archive_write_set_format_ustar(a);
        archive_write_add_filter_gzip(a);
      },
      {{"./usr/bin/vortiq", "#!/bin/false\n"}});
  std::vector<std::pair<std::string, std::string>> members;
  // With `format_first` false the order becomes control, "debian-binary", data.
  if (f.format_first) members.emplace_back("debian-binary", f.format);
  members.emplace_back(f.control_member, control);
  if (!f.format_first) members.emplace_back("debian-binary", f.format);
  if (f.has_data) members.emplace_back("data.tar.gz", data);
  return write_archive(
      [](archive* a) {
        archive_write_set_format_ar_svr4(a);
        archive_write_set_bytes_in_last_block(a, 1);  // no padding after the last member, as dpkg-deb writes
      },
      members);
}

}  // namespace vortiq::testing
