// Zip archives made by the tests: through libarchive's writer (stored or deflated entries, folders, links),
// by hand for Zstandard entries and for archives far larger than what it takes to make them, and read back
// entry by entry.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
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

// An entry laid out by hand, for what the writer cannot make: other compressions, and archives of any size
// made without holding their bytes. `write` puts exactly `packed` bytes at the stream's position (it may
// seek over them instead, leaving a hole of zeros in a sparse file). A name ending in "/" is a folder.
struct RawZipEntry {
  std::string name;
  std::uint16_t method = 0;  // 0 stored, 8 deflated, 93 Zstandard
  std::uint32_t crc = 0;
  std::uint32_t packed = 0;
  std::uint32_t size = 0;
  std::function<void(std::ostream&)> write = {};
};

inline void write_raw_zip(const std::filesystem::path& file, const std::vector<RawZipEntry>& entries) {
  using zip_detail::put16;
  using zip_detail::put32;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << file;
  std::string central;
  for (const auto& entry : entries) {
    const auto offset = static_cast<std::uint32_t>(out.tellp());
    auto common = [&](std::string& header) {
      put16(header, entry.method == 93 ? 63 : 20);  // version needed
      put16(header, 0);                             // flags
      put16(header, entry.method);
      put16(header, 0);     // time
      put16(header, 0x21);  // 1980-01-01
      put32(header, entry.crc);
      put32(header, entry.packed);
      put32(header, entry.size);
      put16(header, static_cast<std::uint32_t>(entry.name.size()));
      put16(header, 0);  // extra
    };
    std::string local;
    put32(local, 0x04034b50);
    common(local);
    local += entry.name;
    out << local;
    if (entry.write) entry.write(out);
    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 63);  // made on Unix
    common(central);
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, entry.name.ends_with('/') ? (0040755u << 16) | 0x10 : 0100644u << 16);
    put32(central, offset);
    central += entry.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.tellp());
  std::string end;
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put16(end, static_cast<std::uint32_t>(entries.size()));
  put32(end, static_cast<std::uint32_t>(central.size()));
  put32(end, central_offset);
  put16(end, 0);
  out << central << end;
  ASSERT_TRUE(out.flush()) << file;
}

inline std::uint32_t crc_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A small entry of these bytes, stored.
inline RawZipEntry stored_entry(std::string name, std::string content) {
  const auto size = static_cast<std::uint32_t>(content.size());
  return {std::move(name), 0, crc_of(content), size, size, [content = std::move(content)](std::ostream& out) {
            out << content;
          }};
}

// `count` times `chunk` (at most 4 GiB in all), stored; a chunk of zeros is skipped over, leaving a hole.
inline RawZipEntry stored_repeats(std::string name, std::string chunk, std::uint32_t count) {
  const auto size = static_cast<std::uint32_t>(chunk.size() * count);
  std::uint32_t crc = 0;
  const std::uint32_t chunk_crc = crc_of(chunk);
  for (std::uint32_t i = 0; i < count; ++i)
    crc = static_cast<std::uint32_t>(crc32_combine(crc, chunk_crc, static_cast<z_off_t>(chunk.size())));
  const bool zeros = chunk.find_first_not_of('\0') == std::string::npos;
  return {std::move(name), 0, crc, size, size, [chunk = std::move(chunk), count, zeros](std::ostream& out) {
            for (std::uint32_t i = 0; i < count; ++i) {
              if (zeros)
                out.seekp(static_cast<std::streamoff>(chunk.size()), std::ios::cur);
              else
                out << chunk;
            }
          }};
}

// `count` times `chunk`, deflated in a fraction of the time: each chunk is compressed after a full flush,
// which makes the compressed form of every chunk but the first the same bytes, written again and again.
inline RawZipEntry deflated_repeats(std::string name, const std::string& chunk, std::uint32_t count) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto pack = [&](const std::string& input, int flush) {
    std::string packed(deflateBound(&z, static_cast<uLong>(input.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = reinterpret_cast<Bytef*>(packed.data());
    z.avail_out = static_cast<uInt>(packed.size());
    EXPECT_NE(deflate(&z, flush), Z_STREAM_ERROR);
    EXPECT_EQ(z.avail_in, 0u);
    packed.resize(packed.size() - z.avail_out);
    return packed;
  };
  std::string first = pack(chunk, Z_FULL_FLUSH);
  std::string again = pack(chunk, Z_FULL_FLUSH);
  std::string last = pack({}, Z_FINISH);
  deflateEnd(&z);
  RawZipEntry entry = stored_repeats(std::move(name), chunk, count);
  entry.method = 8;
  entry.packed = static_cast<std::uint32_t>(first.size() + again.size() * (count - 1) + last.size());
  entry.write = [first, again, last, count](std::ostream& out) {
    out << first;
    for (std::uint32_t i = 1; i < count; ++i) out << again;
    out << last;
  };
  return entry;
}

// Every entry compressed with Zstandard (zip method 93).
inline void write_zstd_zip(const std::filesystem::path& file,
                           const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<RawZipEntry> raw;
  for (const auto& [name, content] : entries) {
    std::string packed(ZSTD_compressBound(content.size()), '\0');
    const std::size_t n = ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3);
    ASSERT_FALSE(ZSTD_isError(n));
    packed.resize(n);
    raw.push_back({name, 93, crc_of(content), static_cast<std::uint32_t>(n),
                   static_cast<std::uint32_t>(content.size()),
                   [packed](std::ostream& out) { out << packed; }});
  }
  write_raw_zip(file, raw);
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
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;)
      content.append(buffer, static_cast<std::size_t>(n));
    entries.emplace_back(archive_entry_pathname(e), std::move(content));
  }
  archive_read_free(a);
  return entries;
}

}  // namespace vortiq::testing
