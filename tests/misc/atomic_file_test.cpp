/*
 * Checks on disk how files and folders are replaced as a whole: the old content stays until the
 * new one is complete, and a failure leaves no temporary behind. Each test works in a folder of
 * its own, so counting that folder's entries reveals a leftover. The tests go from single writes
 * to writes in pieces, then to backups, the clean-up of stale temporaries, temporary folders and
 * permissions. Failures come back as results with a message, and the tests check that the message
 * names the path concerned.
 */
#include "vortiq/misc/atomic_file/atomic_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using vortiq::misc::atomic_file::AtomicWriter;
using vortiq::misc::atomic_file::move_aside;
using vortiq::misc::atomic_file::Options;
using vortiq::misc::atomic_file::write_file_atomic;

namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("vortiq-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder of the same name, which would upset the
    // entry counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads in binary so that NUL bytes and line ends survive. A missing file also reads as "", so
  // an empty result alone does not prove that the file exists.
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Counts direct children only, dot files included, so a hidden temporary beside the target shows
  // up.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
  const auto path = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(path, "first"));
  EXPECT_EQ(read(path), "first");
  // The explicit length of 7 (three letters, a NUL, three letters) keeps the string from ending at
  // the NUL, and shows that the content is not treated as a C string.
  ASSERT_TRUE(write_file_atomic(path, std::string("sec\0ond", 7)));
  EXPECT_EQ(read(path), std::string("sec\0ond", 7));
  // Empty content is a real write: it must replace the old bytes, not be skipped.
  ASSERT_TRUE(write_file_atomic(path, ""));
  EXPECT_EQ(read(path), "");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, FailureKeepsTheOldFileAndCleansUp) {
  // The target is a folder that holds a file: the rename fails after the temporary was written.
  const auto target = dir_ / "busy";
  fs::create_directories(target);
  std::ofstream(target / "keep") << "old";
  auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result);
  // The message must name the path the caller asked for, which the caller can recognise.
  EXPECT_NE(result.error().find(target.string()), std::string::npos) << result.error();
  EXPECT_EQ(read(target / "keep"), "old");
  EXPECT_EQ(entries(), 1u) << "temporary file left behind";

  // A missing parent folder is reported, not created.
  auto missing = write_file_atomic(dir_ / "no-such-folder" / "f.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();
}

TEST_F(AtomicFile, PiecesReplaceTheFileOnlyOnCommit) {
  const auto path = dir_ / "config.json";
  ASSERT_TRUE(write_file_atomic(path, "old"));
  {
    // The block ends the writer's life before the entries are counted, so anything its destructor
    // leaves would be seen.
    AtomicWriter writer(path);
    writer.append("ne");
    // An empty piece neither ends the content nor spoils it.
    writer.append("");
    writer.append("w");
    EXPECT_EQ(read(path), "old") << "nothing shows before the commit";
    ASSERT_TRUE(writer.commit());
  }
  EXPECT_EQ(read(path), "new");
  EXPECT_EQ(entries(), 1u);

  {
    AtomicWriter dropped(path);
    dropped.append("half");
  }
  EXPECT_EQ(read(path), "new") << "a writer dropped without commit changes nothing";
  EXPECT_EQ(entries(), 1u) << "temporary file left behind";

  // The first failure is kept through later pieces and given by the commit.
  AtomicWriter failing(dir_ / "no-such-folder" / "f.json");
  failing.append("x");
  failing.append("y");
  auto result = failing.commit();
  ASSERT_FALSE(result);
  // Searching from position 0 only makes this a "starts with" check: the error has to be the one
  // from creating the file, not a later one from appending or renaming.
  EXPECT_EQ(result.error().rfind("cannot create ", 0), 0u) << result.error();
  EXPECT_NE(result.error().find("no-such-folder"), std::string::npos) << result.error();
}

TEST_F(AtomicFile, AppliesTheRequestedMode) {
  const auto path = dir_ / "secret";
  ASSERT_TRUE(write_file_atomic(path, "token", Options{.mode = 0600}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_mode also holds the file type, so it is masked down to the nine permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, EachFileMovedAsideKeepsItsOwnName) {
  const auto path = dir_ / "vortiq-config.json";
  const std::vector<std::pair<std::string, std::string>> rounds = {
      {"broken once", "vortiq-config.json.bak"},
      {"broken again", "vortiq-config.json.1.bak"},
      {"broken a third time", "vortiq-config.json.2.bak"},
  };
  for (const auto& [content, name] : rounds) {
    // The previous round moved the file away, so each round writes it anew.
    std::ofstream(path) << content;
    auto backup = move_aside(path);
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_EQ(*backup, dir_ / name);
    EXPECT_FALSE(fs::exists(path));
  }
  // Read back only after the last round, so that a later backup overwriting an earlier one would
  // be caught.
  for (const auto& [content, name] : rounds) EXPECT_EQ(read(dir_ / name), content) << name;
  EXPECT_FALSE(move_aside(path)) << "a missing file cannot be moved";
}

TEST_F(AtomicFile, StaleTemporariesOfInterruptedWritesAreRemovedAndNothingElse) {
  fs::create_directories(dir_ / "profiles" / "p1");
  // A temporary's name is a dot, the target's name, ".tmp-" and twelve lower-case hex digits. The
  // second path lies two folders down, so the clean-up has to descend.
  const std::vector<fs::path> stale = {dir_ / ".vortiq-config.json.tmp-0123456789ab",
                                       dir_ / "profiles" / "p1" / ".config.json.tmp-ffffffffffff"};
  const std::vector<fs::path> kept = {
      dir_ / "vortiq-config.json",
      dir_ / ".vortiq-config.json.tmp-0123",  // too short
      dir_ / ".x.tmp-0123456789AB",
      dir_ / "config.json.tmp-0123456789ab",  // upper case; no dot
      dir_ / "profiles" / "p1" / "config.json",
      dir_ / ".tmp-0123456789ab",  // no name
  };
  for (const auto& p : stale) std::ofstream(p) << "partial";
  for (const auto& p : kept) std::ofstream(p) << "kept";
  // Through a link nothing is touched: the folder it points to is not ours.
  const auto outside = fs::temp_directory_path() / ("vortiq-atomic-outside-" + std::to_string(::getpid()));
  // This folder lies outside dir_, so TearDown does not reach it and the test removes it at the
  // end.
  fs::create_directories(outside);
  std::ofstream(outside / ".b.tmp-0123456789ab") << "not ours";
  fs::create_directory_symlink(outside, dir_ / "outside");

  // The file behind the link has a matching name; a clean-up that followed links would count 3.
  EXPECT_EQ(vortiq::misc::atomic_file::remove_stale_temporary_files(dir_), 2u);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(outside / ".b.tmp-0123456789ab"));
  fs::remove_all(outside);
}

}  // namespace

namespace {

TEST_F(AtomicFile, AFolderIsBuiltAsideMovedIntoPlaceWholeAndRemovedOutOfSight) {
  namespace af = vortiq::misc::atomic_file;
  {
    auto dropped = af::TemporaryFolder::create(dir_, "p");
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(af::is_temporary_name(dropped->path().filename().string()));
    // A file inside means that dropping the owner has to remove the folder with its content.
    std::ofstream(dropped->path() / "f") << "x";
  }
  EXPECT_EQ(entries(), 0u) << "a folder never moved into place goes with its owner";

  auto built = af::TemporaryFolder::create(dir_, "p");
  ASSERT_TRUE(built);
  std::ofstream(built->path() / "f") << "first";
  // The owner lives on to the end of the test, yet the moved folder must stay where it is.
  ASSERT_TRUE(built->move_into_place(dir_ / "p"));
  {
    auto second = af::TemporaryFolder::create(dir_, "p");
    ASSERT_TRUE(second);
    // The refused folder still belongs to its owner and goes at the end of this block, so one
    // entry is left below.
    EXPECT_FALSE(second->move_into_place(dir_ / "p")) << "never over what is there";
  }
  EXPECT_EQ(read(dir_ / "p" / "f"), "first");
  EXPECT_EQ(entries(), 1u);

  ASSERT_TRUE(af::remove_folder(dir_ / "p"));
  // Removing is repeatable, so callers need not check for existence first.
  EXPECT_TRUE(af::remove_folder(dir_ / "p")) << "nothing there is no error";
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFile, PrivateFoldersAreTheUsersAlone) {
  namespace af = vortiq::misc::atomic_file;
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
  };
  // Opened up on purpose first: otherwise a strict umask could make the folder private already and
  // the next check would prove nothing.
  fs::permissions(dir_, fs::perms(0755));
  ASSERT_TRUE(af::make_private_folder(dir_));
  EXPECT_EQ(mode(dir_), 0700u) << "an existing folder is closed to others";
  // The intermediate folder "a" must be closed too, not just the last one.
  ASSERT_TRUE(af::create_private_folders(dir_ / "a" / "b"));
  EXPECT_EQ(mode(dir_ / "a"), 0700u);
  EXPECT_EQ(mode(dir_ / "a" / "b"), 0700u);
  // No options are passed, so this pins the default mode of a written file.
  ASSERT_TRUE(write_file_atomic(dir_ / "a" / "secret.json", "{}"));
  EXPECT_EQ(mode(dir_ / "a" / "secret.json"), 0600u);
}

}  // namespace
