// Installing packages from zip archives: what lands where, what a reinstall keeps, hostile archives.
#include "vortiq/integration/install/install.hpp"
#include "../../platform/zip/stored_types.hpp"
#include "operations_fixture.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <sys/wait.h>

namespace vortiq::integration::testing {
namespace {

using ZipInstall = Operations;

// Returns the path so that a call can be nested in the install call. The bytes are written as
// given and need not be a zip, which the failure cases rely on.
fs::path write_zip(const fs::path& at, const std::string& bytes) {
  write_file(at, bytes);
  return at;
}

TEST_F(ZipInstall, AFirstInstallAdoptsThePackagesConfigurationAndDeploysOnceRegistered) {
  auto p = logging_package("fresh");
  p.files["user_config.json"] = R"({"speed": 5})";
  p.files["resources/icon.txt"] = "icon";
  // The assertion inside the script ties the two halves together: if the deploy ran without the
  // adopted configuration, it would fail and the success notification below would not come.
  p.scripts["deploy.lua"] = log_line("fresh deploy") + "assert(user_config.speed == 5)";
  const auto zip = write_zip(root_ / "fresh.zip", p.zip());

  auto installed_record = install::install_integration_zip(zip, *registry);
  ASSERT_TRUE(installed_record) << installed_record.error();
  EXPECT_EQ(read_file(installed("fresh") / "resources" / "icon.txt"), "icon");
  EXPECT_TRUE(fs::is_directory(data("fresh") / "data"));
  EXPECT_EQ(read_file(data("fresh") / "user_config.json"), R"({"speed": 5})");
  // The file on disk and the registered record are checked separately, because the deploy works
  // with the record while the next start reads the file.
  EXPECT_EQ(registry->find_integration("fresh")->user_config(), json::parse(R"({"speed": 5})"));
  // The deploy request found the registered record: its deploy ran and was reported.
  const auto told = wait_notifications(1);
  EXPECT_EQ(told[0], json::parse(R"(["fresh deploy realizado", {"type": "success"}])"));
  // An exact comparison, so a second deploy already logged by now would show up as a repeated
  // line. It is read after the notification because the deploy runs on its own after the install
  // call.
  EXPECT_EQ(log(), "fresh deploy\n");
  // Nothing but installed/ and data/ is left in the integrations folder.
  for (const auto& entry : fs::directory_iterator(integrations()))
    EXPECT_TRUE(entry.path().filename() == "installed" || entry.path().filename() == "data") << entry.path();
}

// The package's default configuration is read as the next start reads the copy made of it: as deep as its
// file holds, behind a byte order mark, or with a lone surrogate escape (text cut inside a pair).
TEST_F(ZipInstall, ADefaultConfigurationIsAdoptedAsTheNextStartReadsIt) {
  struct Case {
    std::string ns;
    std::string text;
    json adopted;
  };
  // A depth of 127 is the deepest that is accepted; 128 is refused in the failure cases further
  // down. The three bytes of the byte order mark are dropped, and the lone surrogate becomes
  // U+FFFD, which is EF BF BD in UTF-8, with the "x" before it kept.
  const Case cases[] = {
      {"deep", nested_config(127), json::parse(nested_config(127))},
      {"marked", "\xEF\xBB\xBF{\"a\": 1}", {{"a", 1}}},
      {"cut", R"({"a": "x\ud83d"})", {{"a", "x\xEF\xBF\xBD"}}},
  };
  // Notifications pile up across the cases, so each round waits for one more than the last and
  // looks at the newest.
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    auto p = logging_package(c.ns);
    p.files["user_config.json"] = c.text;
    auto installed_record =
        install::install_integration_zip(write_zip(root_ / (c.ns + ".zip"), p.zip()), *registry);
    ASSERT_TRUE(installed_record) << installed_record.error();
    EXPECT_EQ(registry->find_integration(c.ns)->user_config(), c.adopted);
    // Loads the record afresh from the installed folder, as a restart would, so a difference
    // between the adopted value and its saved copy would show.
    const auto next_start = reg::load_installed_integration(installed(c.ns));
    ASSERT_TRUE(next_start);
    EXPECT_EQ(next_start->user_config(), c.adopted);
    // The deploy it asked for.
    EXPECT_EQ(wait_notifications(++n).back(),
              json::array({c.ns + " deploy realizado", {{"type", "success"}}}));
  }
}

TEST_F(ZipInstall, APackagedToolKeepsItsPermissionBitsAndRuns) {
  // The mask applies to the whole process, so it is set to a known value and put back before the
  // first ASSERT, which could otherwise leave the test with it still changed.
  const mode_t before = ::umask(022);
  auto p = logging_package("tools");
  // Exit code 7 can't be confused with success or with the shell's own 126 and 127 for a command
  // that can't be run or found, so it proves that the script itself ran.
  p.files["resources/tool.sh"] = "#!/bin/sh\nexit 7\n";
  p.modes["resources/tool.sh"] = 0755;
  const auto zip = write_zip(root_ / "tools.zip", p.zip());
  auto installed_record = install::install_integration_zip(zip, *registry);
  ::umask(before);
  ASSERT_TRUE(installed_record) << installed_record.error();
  const fs::path tool = installed("tools") / "resources" / "tool.sh";
  EXPECT_EQ(fs::status(tool).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(fs::status(installed("tools") / "manifest.json").permissions(), static_cast<fs::perms>(0644));
  // The result is a wait status and not the exit code, so it has to be taken apart with the macros
  // below.
  const int status = std::system(tool.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(ZipInstall, AReinstallKeepsTheUsersConfigurationAndCarriesTheDeployRecordOver) {
  auto p = logging_package("again");
  p.files["user_config.json"] = R"({"speed": 5})";
  // The user's speed of 1 differs from the package's 5, so the value read afterwards tells which
  // of the two won.
  write_file(data("again") / "user_config.json", R"({"speed": 1})");
  write_file(data("again") / "deploy_config.json",
             R"({"checked_version": "7", "managed_paths": ["/opt/a"], "deployed": true})");
  const auto old = put(logging_package("again"));
  // This file isn't in the new package. Its absence afterwards shows that the installed folder is
  // replaced and not merged with the old one.
  write_file(installed("again") / "stale.txt", "from the old version");
  // The old record is marked as updating before the reinstall, so that the test can tell whether
  // the replacement record takes over the busy state instead of starting idle.
  auto holder = reg::acquire_execution_id();
  ASSERT_TRUE(registry->set_busy_state_in_graph(*holder, {reg::BusyOperation::Kind::Update, "again"},
                                                *old.node_index()));

  const auto zip = write_zip(root_ / "again.zip", p.zip());
  auto installed_record = install::install_integration_zip(zip, *registry);
  ASSERT_TRUE(installed_record) << installed_record.error();
  EXPECT_FALSE(fs::exists(installed("again") / "stale.txt"));
  EXPECT_EQ(read_file(data("again") / "user_config.json"), R"({"speed": 1})");
  // The version and managed paths survive, but deployed turns from true to false: the files on
  // disk are new, and their deploy has not run yet.
  EXPECT_EQ(json::parse(read_file(data("again") / "deploy_config.json")),
            json::parse(R"({"checked_version": "7", "managed_paths": ["/opt/a"], "deployed": false})"));
  const auto now = *registry->find_integration("again");
  EXPECT_FALSE(now.same_record(old));
  EXPECT_TRUE(std::holds_alternative<records::integration::Updating>(now.read_busy_state()));
  EXPECT_EQ(now.read_status().deployed, false);
  // The execution is released before the events are flushed, so a deploy request held back by it
  // can't be the reason for the silence.
  holder.reset();
  app_->flush_events();
  EXPECT_TRUE(notifications().empty());  // no deploy request
}

TEST_F(ZipInstall, ArchivesThatCannotBeInstalledChangeNothing) {
  put(logging_package("kept"));
  // One snapshot serves the whole table. A change made by any case would fail the comparison for
  // that case, and the package already installed under the same name has to survive them all.
  const auto before = tree(integrations());
  auto escaping = logging_package("kept");
  auto entries = escaping.entries();
  entries.emplace_back("../../outside.txt", "escaped");
  auto too_deep = logging_package("kept");
  // One level deeper than the deepest configuration that the adoption test accepts.
  too_deep.files["user_config.json"] = nested_config(128);
  auto cut = logging_package("kept");
  // The text stops after six characters, the last being the space after the colon, which is where
  // the expected "column 6" comes from.
  cut.files["user_config.json"] = R"({"a": )";
  auto not_utf8 = logging_package("kept");
  // The byte FF can't occur in UTF-8. An ordinary literal is used here because a raw one would
  // keep the escape as text.
  not_utf8.files["user_config.json"] = "{\"a\": \"\xff\"}";
  // A default that reads but is no object: the configuration is an object or nothing.
  const auto with_default = [&](const std::string& text) {
    auto p = logging_package("kept");
    p.files["user_config.json"] = text;
    return p.zip();
  };
  // The trailing slash makes the entry a folder with the configuration's name, so the failure
  // comes from reading it and not from parsing.
  auto folder_default = logging_package("kept");
  folder_default.files["user_config.json/"] = "";
  folder_default.files["user_config.json/inner.json"] = "{}";
  // An entry of another type than a file or a folder, as it is stored in the archive.
  const auto with_entry = [&](const std::string& name, unsigned type) {
    auto p = logging_package("kept");
    p.files[name] = "/etc/passwd";
    const fs::path file = write_zip(root_ / "typed.zip", p.zip());
    platform::zip::testing::set_stored_types(file, {{name, type}});
    return read_file(file);
  };
  struct Case {
    std::string name;
    std::string bytes;
    install::ZipInstallOptions options;
    std::string error;  // a piece of the error text
  };
  // Apart from the one that asks for "other", the cases leave the options empty, so the manifest
  // alone decides the namespace.
  const Case cases[] = {
      {"climbs out", zip_bytes(entries), {}, "outside"},
      {"not a zip", "just text", {}, "Zip archive"},
      {"no manifest", zip_bytes({{"scripts/deploy.lua", ""}}), {}, "No such file"},
      {"unsafe namespace", zip_bytes({{"manifest.json", manifest_json("..", 1).dump()}}), {}, ""},
      {"another namespace than asked", logging_package("kept").zip(), {std::string("other")}, "\"other\""},
      // Its copy would read back as the empty object at the next start.
      {"a default configuration deeper than it can be read back",
       too_deep.zip(),
       {},
       std::string(install::kDefaultConfigTooDeep) + "recursion limit exceeded"},
      {"a cut default configuration",
       cut.zip(),
       {},
       std::string(install::kDefaultConfigUnreadable) + "EOF while parsing a value at line 1 column 6"},
      {"a default configuration that is not UTF-8",
       not_utf8.zip(),
       {},
       std::string(install::kDefaultConfigUnreadable)},
      {"a default configuration that is an array",
       with_default("[1, 2]"),
       {},
       std::string(install::kDefaultConfigUnreadable) + "expected a JSON object, found an array"},
      {"a default configuration that is null",
       with_default("null"),
       {},
       std::string(install::kDefaultConfigUnreadable) + "expected a JSON object, found null"},
      {"a default configuration that is a string",
       with_default("\"text\""),
       {},
       std::string(install::kDefaultConfigUnreadable) + "expected a JSON object, found a string"},
      {"a default configuration that is a folder",
       folder_default.zip(),
       {},
       std::string(install::kDefaultConfigUnreadable) + "Is a directory"},
      // Refused for what they are, not for where they lead.
      {"a symbolic link",
       with_entry("resources/link", S_IFLNK),
       {},
       "entry \"resources/link\" is a symbolic link;"},
      {"a FIFO", with_entry("resources/pipe", S_IFIFO), {}, "entry \"resources/pipe\" is a FIFO;"},
      {"a device", with_entry("resources/disk", S_IFBLK), {}, "entry \"resources/disk\" is a device;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto zip = write_zip(root_ / "bad.zip", c.bytes);
    auto result = install::install_integration_zip(zip, *registry, c.options);
    // This has to stop the test on failure, since the lines below read the error, which a
    // successful result doesn't hold.
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    EXPECT_EQ(tree(integrations()), before);
    EXPECT_FALSE(fs::exists(root_ / "outside.txt"));
  }
  EXPECT_EQ(install::install_integration_zip(root_ / "missing.zip", *registry).error(), "path not exists");
}

TEST_F(ZipInstall, TheImportRequestInstallsTheChosenFileAndACancelledDialogDoesNothing) {
  // Listening starts before the first request, so that the count of lists also covers the
  // cancelled dialog, which must add none.
  listen("c::integrations::installed-integrations::post");
  platform_.push_pick_file_answer(std::nullopt);
  emit("integrations::import-integration::req", "null");
  const auto zip = write_zip(root_ / "picked.zip", logging_package("picked").zip());
  platform_.push_pick_file_answer(zip.string());
  emit("integrations::import-integration::req", "null");
  // One list from the installation, one from the import after it.
  wait_for([&] { return events("c::integrations::installed-integrations::post").size() == 2; }, "the lists");
  // Both requests opened a dialog, though just the second led to an installation; the cancelled
  // one ended after the user's answer.
  EXPECT_EQ(platform_.dialog_requests().size(), 2u);
  EXPECT_TRUE(registry->find_integration("picked").has_value());

  write_zip(root_ / "broken.zip", "not a zip");
  platform_.push_pick_file_answer((root_ / "broken.zip").string());
  emit("integrations::import-integration::req", "null");
  const auto told = wait_notifications(1);
  EXPECT_EQ(told[0][1], json({{"type", "error"}}));
  // Still two: a failed import reports an error but sends out no new list.
  EXPECT_EQ(events("c::integrations::installed-integrations::post").size(), 2u);
}

// An imported package is not put in place while its integration (or one linked to it) deploys: the import
// is refused with the busy state's text, and goes through once the deploy has ended.
TEST_F(ZipInstall, AnImportOverARunningDeployIsRefusedUntilItEnds) {
  // The deploy script waits for this file, which lets the test hold the deploy open for as long as
  // it needs and end it by creating the file.
  const fs::path go = root_ / "go";
  // Deployed, so that the user's deploy of app runs app's script alone.
  write_file(data("lib") / "deploy_config.json", R"({"managed_paths": [], "deployed": true})");
  put(logging_package("lib"));
  auto app = logging_package("app", 1, {"lib"});
  // Dumping the path as JSON gives a quoted and escaped string that Lua can read as a literal.
  app.scripts["deploy.lua"] = log_line("app deploy start") + "while not exists(" + json(go.string()).dump() +
                              ") do sleep(5) end\n" + log_line("app deploy end");
  put(app);
  emit("integration::deploy::req", "\"app\"");
  // The import may be requested only once the script has logged its start; any earlier and it
  // could go through before the busy state is set.
  wait_for([&] { return log() == "app deploy start\n"; }, "the deploy to start");

  auto lib2 = logging_package("lib", 2);
  // The new file marks whether version 2 was put in place: absent after the refusal, present after
  // the second attempt.
  lib2.files["resources/new.txt"] = "2";
  const auto zip = write_zip(root_ / "lib2.zip", lib2.zip());
  platform_.push_pick_file_answer(zip.string());
  emit("integrations::import-integration::req", "null");
  const auto refused = wait_notifications(1);
  // Just the beginning is compared, since the text goes on with the details of the running deploy.
  EXPECT_TRUE(
      refused[0][0].get<std::string>().starts_with("Não é possivel proseguir por causa de Deploying("))
      << refused[0];
  EXPECT_EQ(refused[0][1], json({{"type", "error"}}));
  EXPECT_FALSE(fs::exists(installed("lib") / "resources" / "new.txt"));

  write_file(go, "");
  // The second notification tells that the deploy has ended. Retrying without waiting for it could
  // meet the busy state again and be refused.
  EXPECT_EQ(wait_notifications(2)[1], json::parse(R"(["app deploy realizado", {"type": "success"}])"));
  platform_.push_pick_file_answer(zip.string());
  emit("integrations::import-integration::req", "null");
  wait_for([&] { return fs::exists(installed("lib") / "resources" / "new.txt"); }, "the import");
  // One list from the installation, one from the import after it.
  wait_for([&] { return events("c::integrations::installed-integrations::post").size() == 2; }, "the lists");
  EXPECT_TRUE(std::holds_alternative<records::integration::Standby>(
      registry->find_integration("lib")->read_busy_state()));
  // The refusal and app's deploy remain the only two, so the successful import of lib has added no
  // error and no deploy report.
  EXPECT_EQ(notifications().size(), 2u);
}

}  // namespace
}  // namespace vortiq::integration::testing
