// With installed integrations in a temporary data folder: busy events from scripts reach the front end,
// and the update backup is taken, restored and refused as it should be.
#include "fixture.hpp"
#include "output_capture.hpp"
#include "vortiq/integration/luascript/backup.hpp"
#include "vortiq/integration/luascript/integration_state.hpp"
#include "vortiq/integration/registry/folders.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace vortiq::integration::testing {
namespace {

namespace luascript = integration::luascript;
namespace rec = records::integration;

// Scripts run in Lua states built for a test record, and the effects are read from the recorded
// events, the configs and the folders on disk. The environment tests send the two configs on a
// round trip: from the record into Lua globals, through a script that checks or changes them, and
// back into typed values. The event test changes the record's status between two scripts in one
// state. The backup tests compare folder listings taken before and after each step, so their steps
// depend on the order they stand in.
class ScriptEvents : public DataFolder {};
class ScriptEnvironment : public DataFolder {};

TEST_F(ScriptEnvironment, GlobalsDescribeTheIntegration) {
  auto record = add("mod");
  // These values have no plain Lua counterpart. 18446744073709551615 is above the largest Lua
  // integer (9223372036854775807), an empty list looks like an empty object, and a null stored as
  // nil would drop its key.
  record.set_user_config(
      json::parse(R"({"big": 18446744073709551615, "list": [], "name": "x", "nested": {"n": null}})"));
  // checked_version stays unset, so the script must see a userdata marker in its place rather than
  // a missing field.
  rec::DeployConfig deploy;
  deploy.managed_paths = {"/games/a", "/games/b"};
  record.set_deploy_config(deploy);
  auto env = luascript::create_integration_lua_env(record);
  ASSERT_TRUE(env) << env.error();
  // The checks are Lua asserts, so a failed one comes back as an evaluation error with its text.
  // The sub(-#...) calls compare the tails of the paths, since their front is the temporary
  // folder.
  auto check =
      luascript::lua_load_chunk(
          *env,
          "assert(integration.namespace == 'mod')\n"
          "assert(integration.resources:sub(-#'/installed/mod/resources') == '/installed/mod/resources')\n"
          "assert(integration.data:sub(-#'/data/mod/data') == '/data/mod/data')\n"
          "assert(type(deploy_config.checked_version) == 'userdata')\n"
          "assert(deploy_config.managed_paths[2] == '/games/b' and deploy_config.deployed == false)\n"
          "assert(math.type(user_config.big) == 'float' and user_config.name == 'x')\n"
          "assert(type(user_config.nested.n) == 'userdata' and #user_config.list == 0)\n",
          "env.lua")
          .evaluate();
  ASSERT_TRUE(check) << check.error().text();

  // Untouched, everything comes back as it was (the big unsigned as a double, the empty array an array).
  auto same = luascript::read_back_configs(*env);
  ASSERT_TRUE(same) << same.error();
  // The nearest double to 18446744073709551615 is 2^64, one more, and it prints as
  // 1.8446744073709552e19.
  EXPECT_EQ(same->user_config,
            json::parse(R"({"big": 1.8446744073709552e19, "list": [], "name": "x", "nested": {"n": null}})"));
  // JSON numbers compare by value across number types, so the equality above would also accept an
  // unsigned integer. This line pins the type.
  EXPECT_TRUE(same->user_config["big"].is_number_float());
  EXPECT_EQ(same->deploy_config.managed_paths, deploy.managed_paths);
  // The marker turns back into an empty optional, not into a string.
  EXPECT_FALSE(same->deploy_config.checked_version);

  // What a script stores comes back in kind.
  ASSERT_TRUE(
      luascript::lua_load_chunk(*env,
                                "user_config = {i = 3, f = 3.0, nan = 0/0, empty = {}, arr = {1, 'two'}} "
                                "deploy_config.checked_version = 'v7'",
                                "env.lua")
          .evaluate());
  auto stored = luascript::read_back_configs(*env);
  ASSERT_TRUE(stored) << stored.error();
  // The dump is compared as text because it tells 3 from 3.0, and because a NaN is written as null
  // there but would not equal itself as a value. A new empty table comes back as an object, while
  // keys 1 to n give an array.
  EXPECT_EQ(stored->user_config.dump(), R"({"arr":[1,"two"],"empty":{},"f":3.0,"i":3,"nan":null})");
  EXPECT_EQ(stored->deploy_config.checked_version, std::optional<std::string>("v7"));
}

// The scripts themselves succeed; the mistake they leave in a config table shows up when the
// tables are read back, as an error and not as a partial result.
TEST_F(ScriptEnvironment, ReadBackFailures) {
  auto record = add("mod");
  struct Case {
    std::string script;
    std::string error;
  };
  // The user config must be an object at the top, so {1, 2} is refused here though a nested list
  // is accepted. Unknown fields are checked too: the function in deploy_config.extra is an error.
  // A table inside itself and one nested 40000 deep end with different texts, the second from a
  // depth limit.
  const Case cases[] = {
      {"user_config = {1, 2}", "deserialize error: invalid type: integer `1`, expected a string"},
      {"deploy_config = nil", "deserialize error: invalid type: nil, expected table"},
      {"deploy_config.deployed = nil", "deserialize error: missing field `deployed`"},
      {"deploy_config.managed_paths = {1}",
       "deserialize error: invalid type: integer `1`, expected path string"},
      {"deploy_config.deployed = 'yes'",
       "deserialize error: invalid type: string \"yes\", expected a boolean"},
      {"deploy_config.extra = print", "deserialize error: unsupported value type `function`"},
      {"user_config.f = print", "deserialize error: unsupported value type `function`"},
      {"local t = {} t.self = t user_config.t = t", "deserialize error: recursive table detected"},
      {"user_config.s = '\\xff'",
       "deserialize error: invalid type: byte array, expected any valid JSON value"},
      {"local t = {} for i = 1, 40000 do t = {t} end user_config = {deep = t}",
       "deserialize error: recursion limit exceeded"},
      {"deploy_config.checked_version = '\\xff'",
       "deserialize error: invalid type: byte array, expected a string"},
  };
  for (const auto& c : cases) {
    // A fresh environment for each case keeps the damage done by one script out of the next.
    auto env = luascript::create_integration_lua_env(record);
    ASSERT_TRUE(env);
    // This must pass first, so that the failure checked below can only come from the read-back.
    ASSERT_TRUE(luascript::lua_load_chunk(*env, c.script, "env.lua").evaluate()) << c.script;
    auto back = luascript::read_back_configs(*env);
    ASSERT_FALSE(back) << c.script;
    EXPECT_EQ(back.error(), c.error) << c.script;
  }
}
class UpdateBackup : public DataFolder {};

TEST_F(ScriptEvents, MessagesAndProgressReachTheOwnersOfTheBusyState) {
  auto record = add("mod");
  // Listening starts before a script runs, so the counts below cover the whole test.
  listen("integration::mod::busy-message");
  listen("integration::mod::busy-progress");
  // The same state serves both halves of the test. It is made while the record is in Standby and
  // still sends events later, so msg goes by the status at the time of the call.
  auto state = luascript::create_lua_state_with_api(record);

  // In Standby the line is printed but nothing is sent.
  ::vortiq::testing::capture_stdout();
  ASSERT_TRUE(luascript::lua_load_chunk(state, "msg('parado')", "t.lua").evaluate());
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "mod: parado\n");
  EXPECT_TRUE(events("integration::mod::busy-message").empty());

  // From here on the record counts as busy, with a deploy that names "mod". This is what lets
  // messages and progress through.
  record.status().send_modify([](rec::IntegrationStatus& s) {
    s.busy = rec::Deploying{{vortiq::json::Uuid::new_v4(), "mod"}};
  });
  write_file(root_ / "one.zip", "");
  {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, (root_ / "one.zip").c_str());
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, "only.txt");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size declared in the header must match the single byte written after it.
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "x", 1);
    archive_entry_free(e);
    // Closing writes the zip's central directory, without which the archive could not be opened by
    // the script.
    archive_write_close(a);
    archive_write_free(a);
  }
  ::vortiq::testing::capture_stdout();
  auto done =
      luascript::lua_load_chunk(state,
                                "msg('Copiando arquivos') extractzip('" + (root_ / "one.zip").string() +
                                    "', '" + (root_ / "out").string() + "')",
                                "t.lua")
          .evaluate();
  ::vortiq::testing::captured_stdout();
  ASSERT_TRUE(done) << done.error().text();
  const auto messages = events("integration::mod::busy-message");
  // Exactly one: the message printed in Standby was not kept back and sent later.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload, json("Copiando arquivos"));
  std::vector<json> progress;
  for (const auto& e : events("integration::mod::busy-progress")) progress.push_back(e.payload);
  // With a single entry there is no step between 0 and 100. The null that follows carries no
  // percentage and ends the sequence.
  EXPECT_EQ(progress, (std::vector<json>{0, 100, nullptr}));
}

// The backup lies in a folder named after the namespace, beside the shared "installed" folder. The
// steps build on each other: back up, spoil the installed files, restore, then try again with no
// backup left.
TEST_F(UpdateBackup, BackupAndRestoreAroundAFailedUpdate) {
  auto record = add("mod");
  write_file(installed("mod") / "scripts" / "deploy.lua", "-- v1");
  write_file(installed("mod") / "resources" / "deep" / "er" / "file.bin", "v1");
  // This listing is the yardstick for both the backup and the restored folder.
  const auto original = tree(installed("mod"));

  // An old backup goes entirely.
  write_file(integrations() / "mod" / "stale.txt", "old");
  ASSERT_TRUE(luascript::backup_installed_integration(record));
  // Equal listings also show that stale.txt is gone: the backup replaces the old folder and does
  // not merge into it.
  EXPECT_EQ(tree(integrations() / "mod"), original);
  EXPECT_EQ(read_file(integrations() / "mod" / "resources" / "deep" / "er" / "file.bin"), "v1");

  // The update writes over the installed folder and fails; the restore puts v1 back.
  write_file(installed("mod") / "scripts" / "deploy.lua", "-- v2");
  // A file that version 1 never had. A restore that merely copied the old files back would leave
  // it behind.
  write_file(installed("mod") / "added-by-v2.txt", "new");
  ASSERT_TRUE(luascript::restore_integration_backup(record));
  EXPECT_EQ(tree(installed("mod")), original);
  EXPECT_EQ(read_file(installed("mod") / "scripts" / "deploy.lua"), "-- v1");
  // A restore uses the backup up, which is why the next one has nothing to work with.
  EXPECT_FALSE(fs::exists(integrations() / "mod"));

  // Nothing to restore now: the installed folder stays as it is.
  auto again = luascript::restore_integration_backup(record);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Backup nao escontado");
  EXPECT_EQ(tree(installed("mod")), original);
  auto remove = luascript::remove_integration_backup(record);
  ASSERT_FALSE(remove);
  EXPECT_EQ(remove.error(), "No such file or directory (os error 2)");

  // A missing installed folder: the old backup is gone, the copy fails.
  write_file(integrations() / "mod" / "stale.txt", "old");
  fs::remove_all(installed("mod"));
  // The old backup is removed before the copy starts, so a failed backup does not leave older
  // files that a later restore could take for current ones.
  auto missing = luascript::backup_installed_integration(record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(integrations() / "mod" / "stale.txt"));
}

TEST_F(UpdateBackup, ReservedNamespacesAreRefused) {
  // A record whose namespace would make the backup one of the shared folders (never loaded from disk:
  // the loader refuses such manifests, so it is made by hand here).
  for (const char* ns : {"installed", "data", "..", "a/b"}) {
    rec::Manifest manifest;
    manifest.namespace_ = ns;
    reg::Integration record(manifest, json::object(), rec::DeployConfig{});
    // Written again in each round, so a name that did harm in one round cannot hide the result of
    // the next.
    write_file(integrations() / "installed" / "keep.txt", "k");
    auto backup = luascript::backup_installed_integration(record);
    ASSERT_FALSE(backup) << ns;
    EXPECT_FALSE(luascript::restore_integration_backup(record)) << ns;
    EXPECT_FALSE(luascript::remove_integration_backup(record)) << ns;
    // The refusal has to come before anything is deleted: taking a backup clears its destination
    // first, which for "installed" would be this folder.
    EXPECT_EQ(read_file(integrations() / "installed" / "keep.txt"), "k") << ns;
  }
}

}  // namespace
}  // namespace vortiq::integration::testing
