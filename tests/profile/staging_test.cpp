// A new profile's folder (made new, duplicated, merged or imported) appears in the profiles folder only
// whole, by one rename, holding its own id: a process killed before that leaves nothing a start lists, only
// names the start-up clean-up removes.
#include "../misc/folder_watch.hpp"
#include "store_fixture.hpp"

#include "vortiq/profile/duplicate.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/profile/profilezip.hpp"

#include <functional>

namespace vortiq::testing {
namespace {

const Uuid Source = *Uuid::parse("5a000000-0000-4000-8000-000000000001");
const Uuid Other = *Uuid::parse("5a000000-0000-4000-8000-000000000002");

class Staging : public StoreFixture {};

TEST_F(Staging, ANewProfileFolderAppearsOnlyWholeUnderItsOwnId) {
  struct Case {
    // An empty result means the operation failed; otherwise it is the id of the profile just made.
    std::string what;
    std::function<std::optional<Uuid>()> run;
  };
  // The lambdas hold `this`, not the store, so each reads `*store` when run, after `reset()` and
  // `build_with()` have replaced it.
  const std::vector<Case> cases = {
      {"create",
       [this]() -> std::optional<Uuid> {
         auto made = profile::profile_create(*store);
         return made ? std::optional<Uuid>(made->id) : std::nullopt;
       }},
      {"duplicate", [this]() { return profile::profile_duplicate(*store, Source); }},
      {"merge", [this]() { return profile::profile_merge(*store, Source, Other); }},
      {"import",
       [this]() -> std::optional<Uuid> {
         // The zip lies beside the profiles folder, not in it, so writing it adds no name to those
         // watched.
         const fs::path zip = root() / "exported.zip";
         auto source = profile::profile_get(*store, Source);
         if (!source || !profile::profile_export_zip_to(*source, profiles(), asset_folder(), zip))
           return std::nullopt;
         auto imported = profile::profile_import_zip(*store, zip);
         return imported ? std::optional<Uuid>(*imported) : std::nullopt;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    build_with({Source, Other});
    write_text(profiles() / Source.to_string() / "images" / "image.png", "png");
    // Started after the setup, so the folders written for Source and Other are not taken for the
    // operation's own.
    FolderWatch watch(profiles());
    const auto id = c.run();
    ASSERT_TRUE(id);
    const std::string final_name = id->to_string();
    bool appeared = false;
    for (const auto& made : watch.take()) {
      if (made.name == final_name) {
        EXPECT_TRUE(made.by_rename && made.folder) << "the folder was made in place and filled there";
        // Only the id returned by `run()` tells the final name, so the names are gathered first
        // and judged afterwards.
        appeared = true;
      } else if (made.name != "config.json") {
        // The list file may be written in the profiles folder; every other name must be one the
        // start-up clean-up removes.
        EXPECT_TRUE(a_start_clears(made.name, made.folder)) << made.name << " would stay after a kill";
      }
    }
    // Without this, a watch that saw nothing would pass the loop above.
    EXPECT_TRUE(appeared);
    auto loaded = profile::profile_load_folder(profiles() / final_name);
    ASSERT_TRUE(loaded);
    // Read back from disk: a copy still holding Source's id would fail here.
    EXPECT_EQ(loaded->id, *id);
  }
}

}  // namespace
}  // namespace vortiq::testing
