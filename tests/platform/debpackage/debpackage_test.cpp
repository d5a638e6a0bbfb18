// Package files made in memory with libarchive, read back as the self-update reads a download.
#include "vortiq/platform/debpackage/debpackage.hpp"

#include "deb_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace vortiq::platform::debpackage {
namespace {

namespace fs = std::filesystem;
using vortiq::testing::deb_bytes;
using vortiq::testing::DebFixture;

// What `work` returns, computed on a thread of its own: a check runs on a worker that nothing else would
// stop, so one that has not ended within seconds fails the test program at once (the thread spins on).
template <class Work>
auto ends(Work work) -> decltype(work()) {
  std::promise<decltype(work())> result;
  auto done = result.get_future();
  // The thread owns both the work and the promise, because it is detached and may outlive this
  // call. Joining it instead would hang the test on the very loop it should report.
  std::thread([work = std::move(work), result = std::move(result)]() mutable {
    result.set_value(work());
  }).detach();
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the check does not end";
    // Ends the process without running destructors or exit handlers, so nothing is torn down under
    // the thread that is still running.
    std::_Exit(1);
  }
  return done.get();
}

// Gives each test its own temporary directory and removes it with everything in it afterwards.
class PackageFile : public ::testing::Test {
 protected:
  PackageFile() {
    std::string name = (fs::temp_directory_path() / "vortiq-deb-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's writable buffer and not a
    // constant path.
    dir_ = mkdtemp(name.data());
  }
  ~PackageFile() override { fs::remove_all(dir_); }
  fs::path write(const std::string& bytes) {
    // The counter keeps the files of one test apart: p0.deb, p1.deb and so on.
    const fs::path path = dir_ / ("p" + std::to_string(count_++) + ".deb");
    // The stream is a temporary that closes at the end of this statement, so the bytes are on file
    // before the path is handed out. Binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  fs::path dir_;
  int count_ = 0;
};

TEST_F(PackageFile, TheControlFileNamesThePackage) {
  const Identity running = this_program();
  EXPECT_EQ(running.package, "vortiq");
  EXPECT_FALSE(running.architecture.empty());
  // An empty fixture takes its architecture from the macros of this build, so the comparison below
  // also checks that `this_program` reports the same one.
  auto read = read_control(write(deb_bytes({})));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Identity{"vortiq", "99.0.0", running.architecture}));
}

// Only a newer package of this program for this machine passes; everything else says why not.
TEST_F(PackageFile, OnlyANewerPackageOfThisProgramForThisMachinePasses) {
  // The version is pinned so that the cases do not shift with the program's real one. The
  // architecture is the real one because fixtures that leave it empty get the machine's own.
  const Identity running{"vortiq", "1.1.8", this_program().architecture};
  const std::string kInvalidVersion = "a versão do pacote não é uma versão Debian válida";
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;  // empty: passes
  };
  // A case that should fail for another field carries a version above 1.1.8, such as 2.0 or the
  // default 99.0.0, so the version cannot be the cause. An absent epoch counts as 0, which is why
  // 1:0.1 passes. The NUL cases give the length explicitly, 5 characters plus the NUL making 6,
  // since a plain literal would be cut at the NUL.
  const Case cases[] = {
      {"newer", deb_bytes({.version = "1.1.9"}), ""},
      {"newer with an epoch", deb_bytes({.version = "1:0.1"}), ""},
      {"an HTML page", "<!doctype html><html><body>Login</body></html>", "o arquivo não é um pacote Debian"},
      {"empty", "", "o arquivo não é um pacote Debian"},
      {"another format", deb_bytes({.format = "3.0\n"}), "o arquivo não é um pacote Debian"},
      {"format not first", deb_bytes({.format_first = false}), "o arquivo não é um pacote Debian"},
      {"no control", deb_bytes({.control_member = "notes.txt"}), "o pacote não tem arquivo de controle"},
      {"no data", deb_bytes({.has_data = false}), "o pacote não tem dados"},
      {"another program", deb_bytes({.package = "vortiq-tools", .version = "2.0"}),
       "o pacote é \"vortiq-tools\", não \"vortiq\""},
      {"another machine", deb_bytes({.version = "2.0", .architecture = "s390x"}),
       "o pacote é para a arquitetura \"s390x\", não \"" + running.architecture + "\""},
      {"the same version", deb_bytes({.version = "1.1.8"}),
       "a versão 1.1.8 do pacote não é mais nova que a 1.1.8 em uso"},
      {"older", deb_bytes({.version = "1.1.7"}),
       "a versão 1.1.7 do pacote não é mais nova que a 1.1.8 em uso"},
      {"a pre-release of this one", deb_bytes({.version = "1.1.8~rc1"}),
       "a versão 1.1.8~rc1 do pacote não é mais nova que a 1.1.8 em uso"},
      {"a NUL after the version", deb_bytes({.version = std::string("1.1.8\0", 6)}), kInvalidVersion},
      {"a NUL inside the version", deb_bytes({.version = std::string("1.1\0.9", 6)}), kInvalidVersion},
      {"a byte no version holds", deb_bytes({.version = "1.1.9$"}), kInvalidVersion},
      {"an epoch that is no number", deb_bytes({.version = "a:1.1.9"}), kInvalidVersion},
      {"nothing after the epoch", deb_bytes({.version = "1:"}), kInvalidVersion},
      {"an empty revision", deb_bytes({.version = "1.1.9-"}), kInvalidVersion},
      {"a colon in the revision", deb_bytes({.version = "1:1.1.9-1:2"}), kInvalidVersion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written here, on the test's thread, before the check starts. Capturing `running`
    // by reference is enough because `ends` either waits for the result or ends the process.
    auto checked = ends([&, path = write(c.bytes)] { return check_update_package(path, running); });
    if (c.reason.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      // Must stop the test on failure, since the next line reads an error that exists only when
      // the check refused the package.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.reason);
    }
  }
}

// Covers the rules of Debian ordering: digit runs compare as numbers (10 over 9) with leading
// zeros ignored, a tilde sorts before even the end of the string, letters sort before other
// characters, the epoch outweighs the rest, and a missing revision sorts below revision 1.
TEST(DebianVersions, OrderAsThePackageToolOrdersThem) {
  struct Case {
    std::string_view a, b;
    int sign;
  };
  const Case cases[] = {
      {"1.1.9", "1.1.8", 1},     {"1.1.10", "1.1.9", 1},     {"1.1.8", "1.1.8", 0},
      {"01.1.8", "1.1.8", 0},    {"1.2~rc1", "1.2", -1},     {"1.2~rc1", "1.2~rc2", -1},
      {"1.0a", "1.0", 1},        {"1.0+b1", "1.0a", 1},      {"1:0.1", "9.9", 1},
      {"1.1.8-2", "1.1.8-1", 1}, {"1.1.8-10", "1.1.8-9", 1}, {"1.1.8", "1.1.8-1", -1},
  };
  for (const Case& c : cases) {
    const int got = compare_versions(c.a, c.b);
    // Only the sign matters, so a result of any size is reduced to -1, 0 or 1: 7 gives 1 - 0 = 1,
    // and -7 gives 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, which catches a comparison that treats its two
    // sides differently.
    const int back = compare_versions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// Versions that no package may carry still compare, both ways alike, and every comparison ends.
TEST(DebianVersions, EveryComparisonEndsAndAgreesBothWays) {
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded NULs that a conversion from a plain literal would drop. The
  // last string is split in two because "\00" would be read as one octal escape, a single NUL, and
  // not a NUL followed by the digit 0.
  const std::pair<std::string, std::string> cases[] = {
      {"1.1.8\0"s, "1.1.8"},
      {"\0"s, ""},
      {"1\0\0"s, "1\0"s},
      {"1\0a"s, "1\0b"s},
      {"~\0"s, "\0~"s},
      {"1.0\0-1"s, "1.0-1"},
      {"\xff\0"s, "\xff"},
      {"0\0"s,
       "\0"
       "0"s},
  };
  auto sign = [](std::string_view a, std::string_view b) {
    // Copies the views, not their characters; the strings stay alive in `cases` while `ends`
    // waits.
    const int c = ends([=] { return compare_versions(a, b); });
    return (c > 0) - (c < 0);
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(::testing::PrintToString(a) + " vs " + ::testing::PrintToString(b));
    const int forth = sign(a, b);
    // Which side is greater is left open. The pair must differ, the swapped call must give the
    // opposite sign (1 one way, -1 the other), and a string must equal itself.
    EXPECT_NE(forth, 0);
    EXPECT_EQ(sign(b, a), -forth);
    EXPECT_EQ(sign(a, a), 0);
  }
}

}  // namespace
}  // namespace vortiq::platform::debpackage
