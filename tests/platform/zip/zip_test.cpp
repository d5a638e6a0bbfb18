// The shared zip extractor: which names may be written, and the limits that stop an archive bomb.
#include "vortiq/platform/zip/extract.hpp"

#include "stored_types.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::platform::zip {
namespace {

namespace fs = std::filesystem;
using testing::set_stored_types;

// Feeds the extractor entry names and small archives built on the spot with libarchive, then
// compares its report with what lies on disk. The name check is tested alone; the other tests use
// the fixture, which gives each one an empty folder and a writer of highly compressible entries.
// An archive over a limit must fail as a whole, while an entry that may not be written is skipped
// and reported in a successful run.
TEST(ZipEntryNames, OnlyNamesThatStayInside) {
  struct Case {
    const char* name;
    bool safe;
  };
  // The check has to work on path components, not on a search for "..": "a..b/c" passes because
  // its dots are part of a name. "a/.." fails although it never climbs above the target, since it
  // names the target folder itself, as "./" does.
  const Case cases[] = {
      {"a.txt", true},  {"dir/", true},  {"a/b/c.txt", true},  {"./a.txt", true}, {"a//b", true},
      {"..", false},    {"../a", false}, {"a/../../b", false}, {"a/..", false},   {"/etc/passwd", false},
      {"C:/x", false},  {"c:x", false},  {"a\\b", false},      {"", false},       {"./", false},
      {"a..b/c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_entry_name(c.name), c.safe) << c.name;
}

class ZipLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vortiq-zip-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The process id and test name keep parallel runs apart; clearing first covers a folder left
    // by a run that ended before TearDown.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // One deflated entry of `size` zero bytes per name.
  void write_zeros(const fs::path& file, const std::vector<std::string>& names, std::size_t size) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Deflate makes the ratio test possible: it can shrink zeros about 1000 to 1, so 4 MiB becomes
    // a few KiB.
    archive_write_set_options(a, "zip:compression=deflate");
    ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
    const std::string zeros(64 * 1024, '\0');
    for (const auto& name : names) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // The size is declared before the header, and the loop below then writes exactly that many
      // bytes: 4 MiB takes 64 blocks, 10 bytes take one short write.
      archive_entry_set_size(e, static_cast<la_int64_t>(size));
      archive_write_header(a, e);
      for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        archive_write_data(a, zeros.data(), n);
        left -= n;
      }
      archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
  }

  fs::path dir;
};

TEST_F(ZipLimits, StopsAtTheLimitsAndLeavesNoPartialFile) {
  write_zeros(dir / "bomb.zip", {"zeros.bin"}, 4 << 20);
  ExtractOptions tight;
  tight.limits.max_total_bytes = 1 << 20;
  auto over = extract_zip(dir / "bomb.zip", dir / "out", tight);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, Error::Kind::limit);
  // is_empty throws for a missing path, so this also requires that the failed run made the target
  // folder.
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  ExtractOptions ratio;
  // The threshold lies below the entry's 4 MiB, so the ratio comes to be judged, and about 1000 to
  // 1 is far over 100.
  ratio.limits.ratio_after_bytes = 1 << 20;
  ratio.limits.max_ratio = 100;
  auto bomb = extract_zip(dir / "bomb.zip", dir / "out", ratio);
  ASSERT_FALSE(bomb);
  EXPECT_EQ(bomb.error().kind, Error::Kind::limit);

  // The same archive passes with default options, which shows that the two failures came from the
  // limits set above.
  auto fine = extract_zip(dir / "bomb.zip", dir / "out");
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fs::file_size(dir / "out" / "zeros.bin"), 4u << 20);

  write_zeros(dir / "many.zip", {"1", "2", "3"}, 1);
  ExtractOptions few;
  few.limits.max_entries = 2;
  auto many = extract_zip(dir / "many.zip", dir / "many", few);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind, Error::Kind::limit);
  // Even the first file, which is within the count of two, must be absent.
  EXPECT_FALSE(fs::exists(dir / "many" / "1"));
}

TEST_F(ZipLimits, ReportsWhatItWroteAndSkipped) {
  write_zeros(dir / "mixed.zip", {"ok.bin", "../no.bin"}, 10);
  auto report = extract_zip(dir / "mixed.zip", dir / "out");
  ASSERT_TRUE(report) << report.error().message;
  // Skipped entries count too: one written and one refused make two.
  EXPECT_EQ(report->entries, 2u);
  EXPECT_EQ(report->extracted, std::vector<std::string>{"ok.bin"});
  EXPECT_EQ(report->skipped, std::vector<std::string>{"../no.bin"});
  EXPECT_EQ(report->skipped_kinds, std::vector<SkippedKind>{SkippedKind::unsafe_name});
}

// Only plain files and folders are written: a pipe, a device or a link entry is skipped and named, however
// the reader hands its type over, and nothing is made in its place.
TEST_F(ZipLimits, SkipsEntriesThatAreNeitherFilesNorFolders) {
  const fs::path file = dir / "special.zip";
  const char* names[] = {"ok.txt", "pipe", "dev", "block", "socket", "link", "folder/", "pipe-folder/"};
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const std::string name : names) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    const bool folder = name.ends_with('/');
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : name == "link" ? AE_IFLNK : AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    if (name == "link") archive_entry_set_symlink(entry, "/etc/passwd");
    const std::string body = folder || name == "link" ? "" : "text";
    archive_entry_set_size(entry, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, entry);
    if (!body.empty()) archive_write_data(a, body.data(), body.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // libarchive's zip writer takes only files, folders and symbolic links, so the special entries
  // were written as plain ones and get their types here, once the archive is closed and complete.
  set_stored_types(file, {{"pipe", S_IFIFO},
                          {"dev", S_IFCHR},
                          {"block", S_IFBLK},
                          {"socket", S_IFSOCK},
                          {"pipe-folder/", S_IFIFO}});

  auto report = extract_zip(file, dir / "out");
  ASSERT_TRUE(report) << report.error().message;
  // "pipe-folder/" is missing here although its name ends like a folder's: the stored type
  // decides.
  EXPECT_EQ(report->extracted, (std::vector<std::string>{"ok.txt", "folder/"}));
  EXPECT_EQ(report->skipped,
            (std::vector<std::string>{"pipe", "dev", "block", "socket", "link", "pipe-folder/"}));
  EXPECT_EQ(report->skipped_kinds,
            (std::vector<SkippedKind>{SkippedKind::fifo, SkippedKind::device, SkippedKind::device,
                                      SkippedKind::socket, SkippedKind::symbolic_link, SkippedKind::fifo}));
  // A set, because directory iteration has no fixed order; a folder's path comes back without the
  // trailing slash of its entry name.
  std::set<std::string> written;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
    written.insert(fs::relative(entry.path(), dir / "out"));
  EXPECT_EQ(written, (std::set<std::string>{"ok.txt", "folder"}));
}

}  // namespace
}  // namespace vortiq::platform::zip
