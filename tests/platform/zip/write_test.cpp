// The zip writer: what it packs and in which order, that every entry is stored, and that the archive
// appears whole or not at all.
#include "vortiq/platform/zip/write.hpp"
#include "vortiq/platform/zip/extract.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace vortiq::platform::zip {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, so callers can name nested files directly.
void write_bytes(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Reads a little-endian number of up to four bytes, starting from the highest: the bytes 10 27
// (hex) give 0x2710, which is 10000.
std::uint32_t at(const std::string& bytes, std::size_t offset, int size) {
  std::uint32_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)]);
  return v;
}

// (name, compression method) of each central directory record, in archive order.
std::vector<std::pair<std::string, std::uint32_t>> central_directory(const std::string& zip) {
  // The end record closes the archive, so the search runs from the back.
  const std::size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  std::vector<std::pair<std::string, std::uint32_t>> records;
  // The end record holds the directory's start at offset 16 and its number of entries at offset
  // 10.
  std::size_t offset = at(zip, end + 16, 4);
  for (std::uint32_t i = 0, n = at(zip, end + 10, 2); i < n; ++i) {
    EXPECT_EQ(at(zip, offset, 4), 0x02014b50u);
    const std::uint32_t method = at(zip, offset + 10, 2);
    const std::uint32_t name_length = at(zip, offset + 28, 2);
    const std::uint32_t extra = at(zip, offset + 30, 2);
    const std::uint32_t comment = at(zip, offset + 32, 2);
    records.emplace_back(zip.substr(offset + 46, name_length), method);
    // A record is 46 fixed bytes followed by three parts of variable length. For "a/one.txt" with
    // no extra field or comment, the next one starts 55 bytes on.
    offset += 46 + name_length + extra + comment;
  }
  return records;
}

class ZipWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs and other tests out of this folder.
    dir = fs::temp_directory_path() / ("vortiq-zip-write-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
  }
  void TearDown() override { fs::remove_all(dir); }
  // The listing order is unspecified, so a caller that expects several names must sort them.
  std::vector<std::string> left_in_out() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
      names.push_back(entry.path().filename().string());
    return names;
  }
  fs::path dir;
};

// Covers nested folders, an empty one, and links to both a file and a folder.
TEST_F(ZipWriter, PacksFilesAndFoldersStoredFolderEntriesFirstLinksLeftOut) {
  const fs::path src = dir / "src";
  write_bytes(src / "config.json", "{}");
  write_bytes(src / "a" / "one.txt", "1");
  write_bytes(src / "a" / "deeper" / "two.txt", std::string(100000, 'x'));
  write_bytes(src / "b" / "three.txt", "3");
  fs::create_directories(src / "empty");
  fs::create_symlink("/etc/passwd", src / "link");
  fs::create_directory_symlink(src / "a", src / "a-again");

  ASSERT_TRUE(write_zip_stored(src, dir / "out" / "p.zip"));
  const auto records = central_directory(read_bytes(dir / "out" / "p.zip"));
  std::vector<std::string> names;
  for (const auto& [name, method] : records) {
    names.push_back(name);
    EXPECT_EQ(method, 0u) << name << " is stored";
  }
  // Root entries in listing order, then the sub-folders' content, the folder found last first.
  std::vector<std::string> root;
  // The order of a directory listing is unspecified, so the expected order is read from the same
  // folder instead of being written down. Links are skipped, and folders get the trailing slash
  // they have in the archive.
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_symlink()) continue;
    root.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
  }
  ASSERT_EQ(names.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4), root);
  for (const auto& name : names)
    EXPECT_FALSE(name.starts_with("link") || name.starts_with("a-again")) << name;
  // Gives an entry's index in the archive, so that a smaller value means it was written earlier.
  auto position = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  EXPECT_LT(position("a/"), position("a/one.txt"));
  EXPECT_LT(position("a/deeper/"), position("a/deeper/two.txt"));
  EXPECT_LT(position("a/"), position("a/deeper/"));

  // And it reads back whole.
  auto report = extract_zip(dir / "out" / "p.zip", dir / "back");
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(read_bytes(dir / "back" / "a" / "deeper" / "two.txt"), std::string(100000, 'x'));
  // An empty folder has no files to imply it, so it comes back only through its own entry.
  EXPECT_TRUE(fs::is_directory(dir / "back" / "empty"));
  EXPECT_EQ(left_in_out(), std::vector<std::string>{"p.zip"}) << "no temporary file stays";
}

// Three ways to fail: the source is missing, the target is an existing folder, and the target's
// parent folder is missing.
TEST_F(ZipWriter, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
  write_bytes(dir / "src" / "f.txt", "new");
  write_bytes(dir / "out" / "p.zip", "old archive");
  EXPECT_FALSE(write_zip_stored(dir / "missing", dir / "out" / "p.zip"));
  EXPECT_EQ(read_bytes(dir / "out" / "p.zip"), "old archive");
  fs::create_directories(dir / "out" / "a folder");
  EXPECT_FALSE(write_zip_stored(dir / "src", dir / "out" / "a folder"));
  EXPECT_FALSE(write_zip_stored(dir / "src", dir / "no such folder" / "p.zip"));
  // Only the old archive and the folder made above may be left; any other name would be a leftover
  // of a failed write.
  auto left = left_in_out();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a folder", "p.zip"}));

  // The same target then works with a valid source, and the new archive replaces the old file.
  ASSERT_TRUE(write_zip_stored(dir / "src", dir / "out" / "p.zip"));
  auto report = extract_zip(dir / "out" / "p.zip", dir / "back");
  ASSERT_TRUE(report);
  EXPECT_EQ(read_bytes(dir / "back" / "f.txt"), "new");
}

}  // namespace
}  // namespace vortiq::platform::zip
