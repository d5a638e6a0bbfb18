// Path text rules (pathfilename, pathparent, join, pathabs) and the file functions on a temporary folder.
#include "host_fixture.hpp"

#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace vortiq::integration::luascript::testing {
namespace {

using PathsTest = HostTest;

// Each check runs a short script and compares the text left in its global `out`; errors are caught
// with pcall and compared as text too. The text rules need no files, apart from the current folder
// for pathabs. The other tests prepare files under `dir`, let a script change them, and then look
// at the disk directly. This helper serves that second look: it reads in binary mode without the
// script's own read, so a mistake shared by read and write would still show.
std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// "nil" in the table is the text of a Lua nil, while an empty string is a real result:
// pathparent('file.txt') gives an empty parent, pathparent('') gives none.
TEST_F(PathsTest, TextRules) {
  struct Case {
    std::string expression;
    std::string expected;
  };
  const Case cases[] = {
      {R"(pathfilename([[C:\games\mod\file.txt]]))", "file.txt"},
      {R"(pathfilename([[C:\games\mod\]]))", "mod"},
      {R"(pathfilename([[mod\..]]))", "nil"},
      {R"(pathfilename([[C:\]]))", "nil"},
      {R"(pathfilename(''))", "nil"},
      {R"(pathfilename('.'))", "nil"},
      {R"(pathfilename('/home/user/notes.txt'))", "notes.txt"},
      {R"(pathparent([[C:\games\mod\file.txt]]))", R"(C:\games\mod)"},
      {R"(pathparent([[C:\games]]))", R"(C:\)"},
      {R"(pathparent([[C:\]]))", "nil"},
      {R"(pathparent('C:'))", "nil"},
      {R"(pathparent(''))", "nil"},
      {R"(pathparent('file.txt'))", ""},
      {R"(pathparent([[mod\..]]))", "mod"},
      {R"(pathparent('C:name'))", "C:"},
      {R"(pathparent([[a\.\b]]))", "a"},
      {R"(pathparent('/home/user/'))", "/home"},
      {R"(pathparent('/'))", "nil"},
      {R"(pathparent([[\\server\share\x]]))", R"(\\server\share\)"},
      {R"(join([[C:\a]], 'b', 'c.txt'))", R"(C:\a\b\c.txt)"},
      {R"(join([[C:\a\]], 'b'))", R"(C:\a\b)"},
      {R"(join([[a\b]], ''))", R"(a\b\)"},
      {R"(join('a', ''))", "a/"},
      {R"(join('C:', 'x'))", "C:x"},
      {R"(join([[C:\a]], [[\b]]))", R"(C:\b)"},
      {R"(join([[C:\a]], [[D:\b]]))", R"(D:\b)"},
      {R"(join([[C:\a]]))", R"(C:\a)"},
      {R"(join('/srv/data', 'mods', 'x.pak'))", "/srv/data/mods/x.pak"},
      {R"(join('/srv/data', '/etc'))", "/etc"},
      {R"(join([[\\?\C:\a\b]], [[..\c]]))", R"(\\?\C:\a\c)"},
      {R"(join([[\\?\C:\a]], [[.\b]]))", R"(\\?\C:\a\b)"},
      {R"(pathabs([[\\?\anything\..]]))", R"(\\?\anything\..)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("out = " + c.expression), c.expected) << c.expression;
  }
  char here[4096];
  ASSERT_TRUE(::getcwd(here, sizeof here));
  // The dots are resolved as text, as none of these folders exist: "." is dropped and "b/.."
  // cancels out, which leaves a/c under the current folder.
  EXPECT_EQ(run("out = pathabs('a/./b/../c')"), std::string(here) + "/a/c");
  // After C++ unescaping the script sees /x\y\..\z. The backslashes count as separators, y and ..
  // cancel out, and the result is /x/z.
  EXPECT_EQ(run("out = pathabs([[/x\\y\\..\\z]])"), "/x/z");
  EXPECT_EQ(run("local ok, e = pcall(pathabs, '') out = tostring(e)"), "cannot make an empty path absolute");
}

TEST_F(PathsTest, ReadWriteAndFolders) {
  // write makes the missing folders and stores the bytes unchanged; backslashes are separators.
  EXPECT_EQ(
      run("write(join(dir, [[made\\deep\\f.txt]]), 'a\\r\\nb') out = read(join(dir, 'made/deep/f.txt'))"),
      "a\r\nb");
  // Read from the disk directly, this shows that the line ending was not converted on the way in.
  EXPECT_EQ(slurp(dir / "made" / "deep" / "f.txt"), "a\r\nb");
  // A number is accepted as content and stored as its text.
  EXPECT_EQ(run("write(join(dir, 'n.txt'), 12) out = read(join(dir, 'n.txt'))"), "12");
  EXPECT_EQ(run("out = tostring(exists(join(dir, 'made'))) .. tostring(exists(join(dir, 'nothing')))"),
            "truefalse");
  // An existing folder and an empty path are both accepted without an error.
  EXPECT_EQ(run("mkdir(join(dir, 'made')) mkdir('') out = 'ok'"), "ok");
  // A file in the folder's place is still an error, so a script cannot go on as if the folder were
  // there.
  EXPECT_EQ(run("local ok, e = pcall(mkdir, join(dir, 'n.txt')) out = tostring(e)"),
            "File exists (os error 17)");
  EXPECT_EQ(run("local ok, e = pcall(read, join(dir, 'made')) out = tostring(e)"),
            "Is a directory (os error 21)");
  EXPECT_EQ(run("local ok, e = pcall(read, join(dir, 'none')) out = tostring(e)"),
            "No such file or directory (os error 2)");
  // A system call would stop at the NUL and open "a" instead, so the path is refused as a whole.
  // The same path given to exists below is simply false, not an error.
  EXPECT_EQ(run("local ok, e = pcall(read, 'a\\0b') out = tostring(e)"),
            "strings passed to WinAPI cannot contain NULs");
  EXPECT_EQ(run("out = tostring(exists('a\\0b'))"), "false");
  // Through a link: the target changes, the link stays.
  std::ofstream(dir / "real.txt") << "before";
  fs::create_symlink(dir / "real.txt", dir / "linked.txt");
  EXPECT_EQ(run("write(join(dir, 'linked.txt'), 'after') out = read(join(dir, 'real.txt'))"), "after");
  EXPECT_TRUE(fs::is_symlink(dir / "linked.txt"));
  // Bytes that are not UTF-8 come back as they are.
  std::ofstream(dir / "raw.bin", std::ios::binary) << "\xff\xfe";
  // The length is compared, as it counts bytes: two went in, two come out.
  EXPECT_EQ(run("out = #read(join(dir, 'raw.bin'))"), "2");
}

// write changes the file in place: a launcher stays runnable, and every hard link sees the new text.
TEST_F(PathsTest, WriteKeepsTheFilesModeAndLinks) {
  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // mode is set and the link is made.
  std::ofstream(dir / "run.sh") << "#!/bin/sh\nprintf old\n";
  fs::permissions(dir / "run.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  fs::create_hard_link(dir / "run.sh", dir / "also.sh");
  std::ofstream(dir / "secret.txt") << "s";
  fs::permissions(dir / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
  // Running the script right after the write shows that the execute permission is still in force,
  // not just recorded.
  EXPECT_EQ(run("write(join(dir, 'run.sh'), '#!/bin/sh\\nprintf new\\n') "
                "write(join(dir, 'secret.txt'), 'changed') "
                "local r = execute(join(dir, 'run.sh')) out = tostring(r.success) .. ' ' .. r.stdout"),
            "true new");
  // 0755 is the mode set above: everything for the owner, read and execute for the rest. The 0600
  // below checks the opposite risk, a private file becoming readable to others.
  EXPECT_EQ(fs::status(dir / "run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(dir / "secret.txt").permissions() & fs::perms::all, static_cast<fs::perms>(0600));
  EXPECT_EQ(slurp(dir / "also.sh"), "#!/bin/sh\nprintf new\n");
  // Two names still share one file. Writing a new file and renaming it over the old one would
  // leave also.sh with the old text and a count of 1.
  EXPECT_EQ(fs::hard_link_count(dir / "run.sh"), 2u);
  EXPECT_EQ(slurp(dir / "secret.txt"), "changed");
}

TEST_F(PathsTest, ListingAndRemoval) {
  fs::create_directories(dir / "list" / "sub");
  std::ofstream(dir / "list" / "a.txt") << "a";
  fs::create_directories(dir / "empty");
  // The order of folder entries is not fixed, so the names are sorted before they are compared.
  // They come without the folder's path.
  EXPECT_EQ(run("local t = readdir(join(dir, 'list')) table.sort(t) out = table.concat(t, ',')"),
            "a.txt,sub");
  EXPECT_EQ(run("out = #readdir(join(dir, 'empty'))"), "0");
  EXPECT_EQ(run("local ok, e = pcall(readdir, join(dir, 'list', 'a.txt')) out = tostring(e)"),
            "Not a directory (os error 20)");

  // For a missing path the error text is the path itself, not a system message. An empty path
  // therefore gives an empty error, which the brackets in the next check make visible.
  EXPECT_EQ(run("local ok, e = pcall(rm, 'no/such/thing') out = tostring(e)"), "no/such/thing");
  EXPECT_EQ(run("local ok, e = pcall(rm, '') out = '[' .. tostring(e) .. ']'"), "[]");
  // A link to a folder goes, its target stays; a folder goes with its content.
  fs::create_directory_symlink(dir / "list", dir / "link");
  EXPECT_EQ(run("rm(join(dir, 'link')) out = 'ok'"), "ok");
  // symlink_status asks about the link itself; a plain exists would follow it to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_TRUE(fs::exists(dir / "list" / "a.txt"));
  ::chmod((dir / "list" / "a.txt").c_str(), 0444);
  // The file inside was made read-only just before. Deleting needs write permission on the folder,
  // not on the file, so the removal must still succeed.
  EXPECT_EQ(run("rm(join(dir, 'list')) out = tostring(exists(join(dir, 'list')))"), "false");
}

TEST_F(PathsTest, MoveChoosesByDestination) {
  // Creates the parent folders first, so a case can name a nested file directly.
  auto put = [&](const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  };
  put(dir / "f1", "one");
  put(dir / "f2", "two");
  EXPECT_EQ(run("move(join(dir, 'f1'), join(dir, 'f2')) out = read(join(dir, 'f2'))"), "one");
  EXPECT_FALSE(fs::exists(dir / "f1"));

  fs::create_directories(dir / "emptyfolder");
  // The file takes the place of the empty folder instead of going into it, so reading the folder's
  // old path gives the content.
  EXPECT_EQ(run("move(join(dir, 'f2'), join(dir, 'emptyfolder')) out = read(join(dir, 'emptyfolder'))"),
            "one");

  put(dir / "f3", "three");
  put(dir / "full" / "keep", "k");
  // A folder with content is not replaced by a file. The two checks after this one show that
  // neither side was changed by the refusal.
  EXPECT_EQ(run("local ok, e = pcall(move, join(dir, 'f3'), join(dir, 'full')) out = tostring(e)"),
            "Directory not empty (os error 39)");
  EXPECT_TRUE(fs::exists(dir / "f3"));
  EXPECT_TRUE(fs::exists(dir / "full" / "keep"));

  // Folder onto folder: merged; same relative files replaced, others kept, source gone.
  put(dir / "src" / "same.txt", "new");
  put(dir / "src" / "deep" / "only.txt", "only");
  put(dir / "dst" / "same.txt", "old");
  put(dir / "dst" / "other.txt", "other");
  EXPECT_EQ(run("move(join(dir, 'src'), join(dir, 'dst')) out = 'ok'"), "ok");
  EXPECT_EQ(slurp(dir / "dst" / "same.txt"), "new");
  EXPECT_EQ(slurp(dir / "dst" / "other.txt"), "other");
  EXPECT_EQ(slurp(dir / "dst" / "deep" / "only.txt"), "only");
  // The source must go with its subfolders, also when its files were moved one at a time.
  EXPECT_FALSE(fs::exists(dir / "src"));

  // To a new place in new folders: one step.
  EXPECT_EQ(run("move(join(dir, 'dst'), join(dir, 'a', 'b', 'moved')) out = read(join(dir, "
                "'a/b/moved/other.txt'))"),
            "other");
}

TEST_F(PathsTest, Links) {
  std::ofstream(dir / "target.txt") << "t";
  fs::create_directories(dir / "folder");
  EXPECT_EQ(
      run("symlink(join(dir, 'target.txt'), join(dir, 'l1')) shelllink(join(dir, 'folder'), join(dir, 'l2'))"
          " out = read(join(dir, 'l1'))"),
      "t");
  // On this platform shelllink makes an ordinary symbolic link, also for a folder.
  EXPECT_TRUE(fs::is_symlink(dir / "l2"));
  // The target is looked at before linking, so a link to nothing is refused.
  EXPECT_EQ(run("local ok, e = pcall(symlink, join(dir, 'none'), join(dir, 'l3')) out = tostring(e)"),
            "deserialize error: o tipo de arquivo nao condiz");
  // An existing name is not replaced, even when it is a link to the same target.
  EXPECT_EQ(run("local ok, e = pcall(shelllink, join(dir, 'target.txt'), join(dir, 'l1')) out = tostring(e)"),
            "File exists (os error 17)");
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
