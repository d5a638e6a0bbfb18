// The two configuration files: their exact text, round trips through a load, atomic replacement, a
// missing data folder, a broken file kept aside, and the two events.
#include "vortiq/integration/registry/config_files.hpp"
#include "fixture.hpp"
#include "output_capture.hpp"
#include "vortiq/integration/registry/folders.hpp"

namespace vortiq::integration::testing {
namespace {

using ConfigFiles = DataFolder;

// Checks the text of the user and deploy configuration files, then follows records through disk
// and out as events. File tests install a manifest, load its record, change it and write it, with
// a second load or a look at the folder as proof. A write needs the data folder to exist already,
// either made by create_integration_data_dir or left by files placed there. The final test covers
// the removal of an integration's folders and the survival of its neighbour's.
TEST_F(ConfigFiles, TextsArePrettyInTheirOwnOrdersWithoutAFinalLineBreak) {
  EXPECT_EQ(reg::user_config_file_text(json::object()), "{}");
  // The keys b, a come out sorted at both levels, 2.0 keeps its decimal point so that it reads
  // back as a float, é is not escaped, and empty containers stay on one line.
  EXPECT_EQ(reg::user_config_file_text(json::parse(R"({"b": {"z": [], "a": {}}, "a": [1, 2.0, "é", null]})")),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.0,\n"
            "    \"é\",\n"
            "    null\n"
            "  ],\n"
            "  \"b\": {\n"
            "    \"a\": {},\n"
            "    \"z\": []\n"
            "  }\n"
            "}");
  // These members keep a fixed order that is not alphabetical, unlike the user file, and an unset
  // version is written as null instead of being left out.
  EXPECT_EQ(*reg::deploy_config_file_text({}),
            "{\n  \"checked_version\": null,\n  \"managed_paths\": [],\n  \"deployed\": false\n}");
  EXPECT_EQ(*reg::deploy_config_file_text({"2", {"C:\\x", "/y"}, true}),
            "{\n"
            "  \"checked_version\": \"2\",\n"
            "  \"managed_paths\": [\n"
            "    \"C:\\\\x\",\n"
            "    \"/y\"\n"
            "  ],\n"
            "  \"deployed\": true\n"
            "}");
  // The byte 0xff cannot occur in UTF-8, so this path has no JSON text; the caller gets an error
  // instead of a damaged string.
  const auto bad = reg::deploy_config_file_text({std::nullopt, {std::string("\xff")}, true});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

TEST_F(ConfigFiles, WrittenFilesLoadBackTheSameRecords) {
  install_ns("alpha");
  auto record = load("alpha");
  // The values are ones that a careless round trip changes: 18446744073709551615 is the largest
  // unsigned 64-bit number and fits neither a signed integer nor a double exactly, and 3.0 could
  // come back as the integer 3.
  const json user =
      json::parse(R"({"big": 18446744073709551615, "neg": -3, "f": 3.0, "list": [], "map": {}})");
  const records::integration::DeployConfig deploy{"v1", {"/a b", "c"}, true};
  record.set_user_config(user);
  record.set_deploy_config(deploy);
  ASSERT_TRUE(reg::create_integration_data_dir(record));
  ASSERT_TRUE(reg::create_integration_data_dir(record));  // already there: fine
  ASSERT_TRUE(reg::write_user_config_file(record));
  ASSERT_TRUE(reg::write_deploy_config_file(record));
  // The full listing also shows that the replacement leaves no temporary file behind.
  EXPECT_EQ(tree(data("alpha")), (std::set<std::string>{"deploy_config.json", "user_config.json"}));

  const auto again = load("alpha");
  EXPECT_EQ(again.user_config(), user);
  // Checked separately because the JSON library treats 3 and 3.0 as equal, so the comparison above
  // would not notice a lost float.
  EXPECT_TRUE(again.user_config()["f"].is_number_float());
  EXPECT_TRUE(again.user_config()["list"].is_array());
  const auto read = again.deploy_config();
  EXPECT_EQ(read.checked_version, deploy.checked_version);
  EXPECT_EQ(read.managed_paths, deploy.managed_paths);
  EXPECT_EQ(read.deployed, true);
}

// Loading a record does not make its data folder, and the write must not make it either: otherwise
// saving could bring back the folder of an integration that has been removed.
TEST_F(ConfigFiles, AMissingDataFolderFailsTheWriteAndCreatesNothing) {
  install_ns("alpha");
  const auto record = load("alpha");
  // Taken over the whole integrations folder, so a stray temporary file elsewhere in it would be
  // caught too.
  const auto before = tree(integrations());
  const auto user = reg::write_user_config_file(record);
  const auto deploy = reg::write_deploy_config_file(record);
  ASSERT_FALSE(user);
  ASSERT_FALSE(deploy);
  EXPECT_NE(user.error().find("No such file or directory"), std::string::npos) << user.error();
  EXPECT_EQ(tree(integrations()), before);
}

// A file that cannot be read as its record may still hold something the user wants, so its bytes
// move to a .bak name before the new text takes its place.
TEST_F(ConfigFiles, ABrokenFileIsKeptAsideBeforeItIsReplaced) {
  install_ns("alpha");
  write_file(data("alpha") / "user_config.json", "[\"the user's old list\"]");
  // Valid JSON, but without checked_version and managed_paths; it is set aside just like the list
  // in the user file.
  write_file(data("alpha") / "deploy_config.json", "{\"deployed\": true}");
  auto record = load("alpha");
  record.set_user_config(json{{"k", 1}});
  ::vortiq::testing::capture_stderr();
  ASSERT_TRUE(reg::write_user_config_file(record));
  ASSERT_TRUE(reg::write_deploy_config_file(record));
  const auto err = ::vortiq::testing::captured_stderr();
  // One line on stderr per file set aside. The capture began after the load, so the load's own
  // output is not counted.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_EQ(read_file(data("alpha") / "user_config.json.bak"), "[\"the user's old list\"]");
  EXPECT_EQ(read_file(data("alpha") / "deploy_config.json.bak"), "{\"deployed\": true}");
  EXPECT_EQ(read_file(data("alpha") / "user_config.json"), "{\n  \"k\": 1\n}");
  // A good file is simply replaced.
  ::vortiq::testing::capture_stderr();
  // The file on disk is now the one written above and reads well, so nothing is reported; the
  // backups from the first round stay.
  ASSERT_TRUE(reg::write_user_config_file(record));
  EXPECT_EQ(::vortiq::testing::captured_stderr(), "");
  EXPECT_EQ(tree(data("alpha")), (std::set<std::string>{"deploy_config.json", "deploy_config.json.bak",
                                                        "user_config.json", "user_config.json.bak"}));
}

// An emit sends the record as it stands at the call, so the first user event is the empty object
// and the second has the new values.
TEST_F(ConfigFiles, EventsCarryTheRecordsInTheirForms) {
  install_ns("alpha");
  auto record = load("alpha");
  listen("integration::alpha::deploy-config");
  listen("integration::alpha::user-config");
  reg::emit_user_config(record);
  record.set_user_config(json::parse(R"({"z": 1, "a": {"y": [], "b": null}})"));
  record.set_deploy_config({std::nullopt, {"p"}, true});
  reg::emit_user_config(record);
  reg::emit_deploy_config(record);
  const auto users = raw_payloads("integration::alpha::user-config");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], "{}");
  EXPECT_EQ(users[1], R"({"a":{"b":null,"y":[]},"z":1})");
  // The event keeps the same member order as the file, but in compact form.
  EXPECT_EQ(raw_payloads("integration::alpha::deploy-config"),
            (std::vector<std::string>{R"({"checked_version":null,"managed_paths":["p"],"deployed":true})"}));
}

}  // namespace
}  // namespace vortiq::integration::testing

namespace vortiq::integration::testing {
namespace {

using Removal = DataFolder;

TEST_F(Removal, FoldersGoOnlyWhereTheNamespaceSays) {
  // The second pass installs both again, since the first one deleted alpha's package; beta is
  // there to show that a neighbour is not touched.
  for (bool delete_data : {false, true}) {
    install_ns("alpha");
    install_ns("beta");
    write_file(data("alpha") / "user_config.json", "{}");
    write_file(data("beta") / "user_config.json", "{}");
    const auto alpha = load("alpha");
    ASSERT_TRUE(reg::remove_integration_folders(alpha, delete_data));
    EXPECT_FALSE(fs::exists(installed("alpha")));
    // The package folder goes in both passes, the data folder only when asked: with delete_data
    // false it must still exist.
    EXPECT_EQ(fs::exists(data("alpha")), !delete_data);
    EXPECT_TRUE(fs::exists(installed("beta") / "manifest.json"));
    EXPECT_TRUE(fs::exists(data("beta") / "user_config.json"));
  }
  // A record made by hand with an unsafe namespace removes nothing.
  records::integration::Manifest manifest;
  // Joined to the installed folder, ".." would mean the integrations folder itself, with the
  // packages and data of all the others, so the call must refuse before it deletes.
  manifest.namespace_ = "..";
  const reg::Integration unsafe(manifest, json::object(), {});
  EXPECT_FALSE(reg::remove_integration_folders(unsafe, true));
  EXPECT_TRUE(fs::exists(installed("beta") / "manifest.json"));
  EXPECT_TRUE(fs::exists(data("beta")));
}

}  // namespace
}  // namespace vortiq::integration::testing
