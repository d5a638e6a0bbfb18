// With installed integrations in a temporary data folder: busy events from scripts reach the front end,
// and the update backup is taken, restored and refused as it should be.
#include "fixture.hpp"
#include "vortiq/integration/luascript/backup.hpp"
#include "vortiq/integration/luascript/integration_state.hpp"
#include "vortiq/integration/registry/folders.hpp"

#include <archive.h>
#include <archive_entry.h>

namespace vortiq::integration::testing {
namespace {

namespace luascript = integration::luascript;
namespace rec = records::integration;

class ScriptEvents : public DataFolder {};
class UpdateBackup : public DataFolder {};

TEST_F(ScriptEvents, MessagesAndProgressReachTheOwnersOfTheBusyState) {
  auto record = add("mod");
  listen("integration::mod::busy-message");
  listen("integration::mod::busy-progress");
  auto state = luascript::create_lua_state_with_api(record);

  // In Standby the line is printed but nothing is sent.
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(luascript::lua_load_chunk(state, "msg('parado')", "t.lua").evaluate());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mod: parado\n");
  EXPECT_TRUE(events("integration::mod::busy-message").empty());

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
    archive_entry_set_size(e, 1);
    archive_write_header(a, e);
    archive_write_data(a, "x", 1);
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
  }
  ::testing::internal::CaptureStdout();
  auto done = luascript::lua_load_chunk(state, "msg('Copiando arquivos') extractzip('" + (root_ / "one.zip").string() +
                                                   "', '" + (root_ / "out").string() + "')",
                                        "t.lua")
                  .evaluate();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done) << done.error().text();
  const auto messages = events("integration::mod::busy-message");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].payload, json("Copiando arquivos"));
  std::vector<json> progress;
  for (const auto& e : events("integration::mod::busy-progress")) progress.push_back(e.payload);
  EXPECT_EQ(progress, (std::vector<json>{0, 100, nullptr}));
}

TEST_F(UpdateBackup, BackupAndRestoreAroundAFailedUpdate) {
  auto record = add("mod");
  write_file(installed("mod") / "scripts" / "deploy.lua", "-- v1");
  write_file(installed("mod") / "resources" / "deep" / "er" / "file.bin", "v1");
  const auto original = tree(installed("mod"));

  // An old backup goes entirely.
  write_file(integrations() / "mod" / "stale.txt", "old");
  ASSERT_TRUE(luascript::backup_installed_integration(record));
  EXPECT_EQ(tree(integrations() / "mod"), original);
  EXPECT_EQ(read_file(integrations() / "mod" / "resources" / "deep" / "er" / "file.bin"), "v1");

  // The update writes over the installed folder and fails; the restore puts v1 back.
  write_file(installed("mod") / "scripts" / "deploy.lua", "-- v2");
  write_file(installed("mod") / "added-by-v2.txt", "new");
  ASSERT_TRUE(luascript::restore_integration_backup(record));
  EXPECT_EQ(tree(installed("mod")), original);
  EXPECT_EQ(read_file(installed("mod") / "scripts" / "deploy.lua"), "-- v1");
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
    write_file(integrations() / "installed" / "keep.txt", "k");
    auto backup = luascript::backup_installed_integration(record);
    ASSERT_FALSE(backup) << ns;
    EXPECT_FALSE(luascript::restore_integration_backup(record)) << ns;
    EXPECT_FALSE(luascript::remove_integration_backup(record)) << ns;
    EXPECT_EQ(read_file(integrations() / "installed" / "keep.txt"), "k") << ns;
  }
}

}  // namespace
}  // namespace vortiq::integration::testing
