// Zip archives made by the tests: through libarchive's writer (stored or deflated entries, folders, links),
// by hand for Zstandard entries (the writer cannot make them), and read back entry by entry.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace vortiq::testing {

struct ZipEntry {
  enum class Kind { file, folder, symlink };
  std::string name;
  std::string content;  // the link's target for a symlink
  Kind kind = Kind::file;
};

// `compression` is "store" or "deflate".
inline void write_zip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries,
                      const char* compression = "deflate") {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, (std::string("zip:compression=") + compression).c_str());
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.name.c_str());
    switch (entry.kind) {
      case ZipEntry::Kind::file:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(entry.content.size()));
        break;
      case ZipEntry::Kind::folder:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case ZipEntry::Kind::symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, entry.content.c_str());
        break;
    }
    archive_entry_set_perm(e, 0644);
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
    if (entry.kind == ZipEntry::Kind::file && !entry.content.empty())
      archive_write_data(a, entry.content.data(), entry.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

namespace zip_detail {
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
}  // namespace zip_detail

// Every entry compressed with Zstandard (zip method 93).
inline void write_zstd_zip(const std::filesystem::path& file, const std::vector<std::pair<std::string, std::string>>& entries) {
  using zip_detail::put16;
  using zip_detail::put32;
  std::string out;
  std::string central;
  for (const auto& [name, content] : entries) {
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    auto common = [&](std::string& header) {
      put16(header, 63);  // version needed
      put16(header, 0);   // flags
      put16(header, 93);  // Zstandard
      put16(header, 0);   // time
      put16(header, 0x21);  // 1980-01-01
      put32(header, crc);
      put32(header, static_cast<std::uint32_t>(packed.size()));
      put32(header, static_cast<std::uint32_t>(content.size()));
      put16(header, static_cast<std::uint32_t>(name.size()));
      put16(header, 0);  // extra
    };
    put32(out, 0x04034b50);
    common(out);
    out += name;
    out += packed;
    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 63);  // made on Unix
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0100644u << 16);
    put32(central, offset);
    central += name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  std::ofstream(file, std::ios::binary) << out;
}

// The entries of an archive in order: name and content (empty for folders).
inline std::vector<std::pair<std::string, std::string>> read_zip(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> entries;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, file.c_str(), 64 * 1024), ARCHIVE_OK) << file;
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string content;
    char buffer[8192];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
    entries.emplace_back(archive_entry_pathname(e), std::move(content));
  }
  archive_read_free(a);
  return entries;
}

}  // namespace vortiq::testing
