// copy with its record of existing destinations, filehash, fileinfo on PE fixtures, mktmpdir.
#include "host_fixture.hpp"
#include "pe_fixture.hpp"
#include "vortiq/integration/luascript/copy_tree.hpp"
#include "vortiq/platform/peversion/peversion.hpp"

#include <fstream>
#include <regex>

namespace vortiq::integration::luascript::testing {
namespace {

using CopyTest = HostTest;
using InfoTest = HostTest;

// Scripts and direct calls work on small files written by put, and the tests check both what comes
// back and what is left on disk. For copy the record matters most: destinations that existed
// beforehand are added to managed_paths in the global deploy_config, which lives on between runs
// in one state, so a script resets it where it needs an empty list. Version information is read
// from program images built in memory and written out as files.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Ends in a space so that the next statement can be appended directly.
constexpr const char* fresh_deploy_config =
    "deploy_config = { checked_version = nil, managed_paths = {}, deployed = false } ";
// Leaves the list in out, sorted and joined by commas, with the test folder cut off: dir followed
// by "/g" becomes "g", and a path from elsewhere stays whole. The comparison takes #dir + 1
// characters so that the slash is part of the match.
constexpr const char* managed_list =
    "local t = {} for _, p in ipairs(deploy_config.managed_paths) do "
    "t[#t + 1] = p:sub(1, #dir + 1) == dir .. '/' and p:sub(#dir + 2) or p end "
    "table.sort(t) out = table.concat(t, ',')";

TEST_F(CopyTest, RecordsTheDestinationsThatExisted) {
  put(dir / "src.txt", "new");
  put(dir / "dst.txt", "old");
  EXPECT_EQ(run(std::string(fresh_deploy_config) + "copy(join(dir, 'src.txt'), join(dir, 'dst.txt')) " +
                managed_list),
            "dst.txt");
  EXPECT_EQ(run("out = read(join(dir, 'dst.txt'))"), "new");
  // Onto a new path: folders made, nothing recorded.
  EXPECT_EQ(run(std::string(fresh_deploy_config) + "copy(join(dir, 'src.txt'), join(dir, 'a/b/c.txt')) " +
                managed_list),
            "");
  EXPECT_EQ(run("out = read(join(dir, 'a/b/c.txt'))"), "new");

  // A folder: into a destination that does not exist (made), then again (everything recorded).
  put(dir / "tree" / "first.txt", "1");
  put(dir / "tree" / "sub" / "second.txt", "2");
  fs::create_directories(dir / "tree" / "empty");
  // The folder out is new, so nothing beneath it can have existed and the record stays empty.
  EXPECT_EQ(
      run(std::string(fresh_deploy_config) + "copy(join(dir, 'tree'), join(dir, 'out')) " + managed_list),
      "");
  EXPECT_TRUE(fs::is_directory(dir / "out" / "empty"));
  // Runs without resetting deploy_config, whose list is still empty from the run before. Now each
  // entry beneath out exists, folders included, and is recorded; out itself is not in the list.
  EXPECT_EQ(run("copy(join(dir, 'tree'), join(dir, 'out')) " + std::string(managed_list)),
            "out/empty,out/first.txt,out/sub,out/sub/second.txt");
}

TEST_F(CopyTest, KeepsFormerEntriesOnceWithTheArrayMarker) {
  put(dir / "f", "x");
  put(dir / "g", "y");
  // The list is read as a set and written back: the doubled path appears once and g is added
  // because it existed. The number 7 comes back as text, as the listing calls a string method on
  // each entry, which a number does not have.
  ASSERT_EQ(run("deploy_config = { managed_paths = { dir .. '/kept', dir .. '/kept', 7 } } "
                "copy(join(dir, 'f'), join(dir, 'g')) " +
                std::string(managed_list)),
            "7,g,kept");
  lua_State* L = state->get();
  // Pushes the configuration and then its list, so the list is on top for the check. The pop of 2
  // removes both and leaves the stack as it was.
  lua_getglobal(L, "deploy_config");
  lua_getfield(L, -1, "managed_paths");
  EXPECT_TRUE(has_array_marker(L, -1));
  lua_pop(L, 2);
  // Keys stand for the set when the table has no sequence part.
  EXPECT_EQ(run("deploy_config = { managed_paths = { [dir .. '/k'] = true } } copy(join(dir, 'f'), join(dir, "
                "'h')) " +
                std::string(managed_list)),
            "k");
}

TEST_F(CopyTest, Failures) {
  struct Case {
    std::string script;
    std::string expected;
  };
  put(dir / "file", "x");
  fs::create_directories(dir / "folder");
  put(dir / "tree" / "a.txt", "a");
  // The first message shows the path in quoted form, with its single backslash doubled. The last
  // three have a valid source and a new destination, so what fails is reading the record: no table
  // at all, no managed_paths in it, or an entry that is neither string nor number.
  const Case cases[] = {
      {R"(copy([[C:\x]], 'y'))", R"(deserialize error: source "C:\\x" nao existe)"},
      {"copy(join(dir, 'file'), join(dir, 'folder'))", "deserialize error: Error"},
      {"deploy_config = nil copy(join(dir, 'file'), join(dir, 'c1'))", "error converting Lua nil to table"},
      {"deploy_config = {} copy(join(dir, 'file'), join(dir, 'c2'))",
       "error converting Lua nil to set of strings"},
      {"deploy_config = { managed_paths = { true } } copy(join(dir, 'file'), join(dir, 'c3'))",
       "error converting Lua boolean to string (expected string or number)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run("local ok, e = pcall(function() " + c.script + " end) out = ok and 'ok' or tostring(e)"),
              c.expected)
        << c.script;
  }
  EXPECT_TRUE(fs::exists(dir / "c1"));  // copied before the record was read
}

// Calls the function without a script state, hence its own folder, named by process id to keep
// parallel runs apart. The destination is recorded before the source is opened, so a failed copy
// can still have added to the record.
TEST(CopyTreeCollect, MissingSourceFailsAfterRecordingTheDestination) {
  const fs::path dir = fs::temp_directory_path() / ("vortiq-copytree-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  put(dir / "dest", "x");
  std::set<std::string> record;
  auto copied = copy_tree_collect(dir / "missing", dir / "dest", record);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(record, std::set<std::string>{(dir / "dest").string()});
  fs::remove_all(dir);
}

TEST_F(InfoTest, FileHash) {
  put(dir / "empty", "");
  put(dir / "abc", "abc");
  // The SHA-256 digests of empty input and of "abc" in lower-case hexadecimal, both well-known
  // test values.
  EXPECT_EQ(run("out = filehash(join(dir, 'empty'))"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(run("out = filehash(join(dir, 'abc'))"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // For a larger file just the length is checked: 32 bytes at two digits each make 64.
  std::string big(100000, 'z');
  put(dir / "big", big);
  EXPECT_EQ(run("out = #filehash(join(dir, 'big'))"), "64");
  EXPECT_EQ(run("local ok, e = pcall(filehash, dir) out = tostring(e)"), "Is a directory (os error 21)");
  EXPECT_EQ(run("local ok, e = pcall(filehash, join(dir, 'none')) out = tostring(e)"),
            "No such file or directory (os error 2)");
}

// Copies by range and not as a C string, because a program image contains zero bytes that would
// end it early.
std::string as_text(const vortiq::testing::pe::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(InfoTest, VersionInformationOfProgramFiles) {
  namespace pe = vortiq::testing::pe;
  // One set of strings goes into several images that differ in the name of the string table and in
  // the translations listed beside it. A translation of 0x0409 and 0x04B0 points to the table
  // "040904b0".
  const pe::Strings strings{u"1.2.3.4", u"1.2", u"Jogo", u"jogo.exe"};
  put(dir / "plain.exe",
      as_text(pe::image(pe::serialise(pe::version_info(u"040904b0", strings, {{0x0409, 0x04B0}})))));
  put(dir / "listed.exe",
      as_text(pe::image(pe::serialise(pe::version_info(u"041604B0", strings, {{0x0416, 0x04B0}})))));
  put(dir / "fallback.exe", as_text(pe::image(pe::serialise(pe::version_info(u"040904e4", strings, {})))));
  put(dir / "elsewhere.exe",
      as_text(pe::image(pe::serialise(pe::version_info(u"041604e4", strings, {{0x0409, 0x04B0}})))));
  put(dir / "icon.exe", as_text(pe::image(pe::serialise(pe::version_info(u"040904b0", strings, {})), 3)));
  // Half of a surrogate pair is not valid UTF-16. It is expected back as the replacement
  // character, the bytes EF BF BD, with the text around it kept.
  put(dir / "surrogate.exe",
      as_text(pe::image(pe::serialise(pe::version_info(u"040904b0", {u"1\xD800x", {}, {}, {}}, {})))));
  auto truncated = pe::image(pe::serialise(pe::version_info(u"040904b0", strings, {})));
  // Keeps the first 608 bytes, 0x200 plus 0x60.
  truncated.resize(0x200 + 0x60);
  put(dir / "truncated.exe", as_text(truncated));
  put(dir / "text.txt", "MZ but not really");

  const std::string show =
      "local i = fileinfo(join(dir, NAME)) out = i and (i.file_version .. '|' .. i.product_version .. '|' .. "
      "i.product_name .. '|' .. i.internal_name) or 'nil'";
  // Puts the quoted file name in place of NAME and runs the script, which gives "nil" when
  // fileinfo returns nothing.
  auto info = [&](const std::string& name) {
    return run(std::regex_replace(show, std::regex("NAME"), "'" + name + "'"));
  };
  EXPECT_EQ(info("plain.exe"), "1.2.3.4|1.2|Jogo|jogo.exe");
  EXPECT_EQ(info("listed.exe"), "1.2.3.4|1.2|Jogo|jogo.exe");
  EXPECT_EQ(info("fallback.exe"), "1.2.3.4|1.2|Jogo|jogo.exe");
  // The listed translation asks for a table that this image does not have. The result is a table
  // of four empty strings, not nil, whereas with no translation listed, as in fallback.exe, the
  // strings are still found.
  EXPECT_EQ(info("elsewhere.exe"), "|||");
  EXPECT_EQ(info("surrogate.exe"), "1\xEF\xBF\xBDx|||");
  EXPECT_EQ(info("icon.exe"), "nil");
  EXPECT_EQ(info("truncated.exe"), "nil");
  EXPECT_EQ(info("text.txt"), "nil");
  EXPECT_EQ(info("missing.exe"), "nil");
}

TEST(PeVersion, EveryCutOfAnImageIsSafe) {
  namespace pe = vortiq::testing::pe;
  const auto whole =
      pe::image(pe::serialise(pe::version_info(u"040904b0", {u"9.9", u"8", u"N", u"I"}, {{0x409, 0x4B0}})));
  // Tries lengths 0, 7, 14 and so on. A shortened image may be refused or may still be readable,
  // but if it is read the version must be the full "9.9" and never a part of it.
  for (std::size_t size = 0; size < whole.size(); size += 7) {
    auto strings = platform::peversion::read_version_strings(std::span(whole.data(), size));
    if (strings) {
      EXPECT_EQ(strings->file_version, "9.9") << size;
    }
  }
  auto strings = platform::peversion::read_version_strings(whole);
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->internal_name, "I");
}

// Two calls must give two different folders, each existing directly under the system's temporary
// path and named .tmp plus six letters or digits.
TEST_F(InfoTest, TemporaryFolders) {
  const std::string first = run("out = mktmpdir()");
  const std::string second = run("out = mktmpdir()");
  EXPECT_NE(first, second);
  for (const auto& folder : {first, second}) {
    EXPECT_TRUE(std::regex_match(fs::path(folder).filename().string(), std::regex(R"(\.tmp[A-Za-z0-9]{6})")))
        << folder;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::path(folder).parent_path(), fs::temp_directory_path());
    // This removes a directory only when it is empty and throws otherwise, so it also confirms
    // that the new folder came without content.
    fs::remove(folder);
  }
}

}  // namespace
}  // namespace vortiq::integration::luascript::testing
