// Loading and saving one profile folder: the stored form, the failures that keep a profile out, and saves
// that must never leave a broken file.
#include "vortiq/profile/profile.hpp"

#include "support.hpp"
#include "vortiq/assets/store.hpp"
#include "vortiq/json/reader.hpp"
#include "vortiq/records/action/actions.hpp"
#include "vortiq/records/trigger/events.hpp"
#include "vortiq/records/widget/widgets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace assets = vortiq::assets;
using vortiq::profile::FolderLoad;
using vortiq::profile::Profile;
using vortiq::testing::read_text;
using vortiq::testing::TempFolder;
using vortiq::testing::write_text;

// Puts config.json texts into temporary folders, loads them, saves the profiles and compares the
// resulting files, the printed messages and the asset reference counts. Loading goes through a
// helper that captures both output streams. The fixture holds one asset that the test profile
// refers to, so its count shows how many references the loaded profiles hold. The later tests make
// saves fail or overlap and check that config.json stays whole and stands alone in its folder.
constexpr const char* kId = "4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f";
const std::string kAsset(64, 'a');

// Keeps the printed text beside the result, since some failures are told apart only by what was
// printed.
struct Loaded {
  FolderLoad load;
  std::string out;
  std::string err;
};

Loaded load(const fs::path& folder) {
  std::ostringstream out, err;
  // The two strings start empty and are filled afterwards, because the streams have their text
  // only once the load has returned.
  Loaded l{vortiq::profile::profile_load_folder_checked(folder, out, err), {}, {}};
  l.out = out.str();
  l.err = err.str();
  return l;
}

class ProfileFolder : public testing::Test {
 protected:
  // The asset is stored before a test loads anything, so that its references can be found and
  // counted.
  ProfileFolder() { store.store().insert(assets::Asset(kAsset, kAsset)); }
  std::uint64_t references() { return assets::asset_reference_count(*store.store().lookup(kAsset)); }
  fs::path folder(const std::string& name) { return data.path() / "profiles" / name; }

  TempFolder data;
  assets::ScopedAssetStore store;
};

TEST_F(ProfileFolder, EveryKindSurvivesSaveAndReloadByteForByte) {
  // The folder name differs from the profile's id, which lets the test see which of the two a save
  // uses.
  write_text(folder("loaded-from") / "config.json", vortiq::testing::every_kind_profile(kId, kAsset));
  auto first = load(folder("loaded-from"));
  ASSERT_TRUE(first.load.profile) << first.out;
  EXPECT_EQ(first.err, "") << "every element reads";
  EXPECT_FALSE(first.load.unknown_references);
  const Profile& p = *first.load.profile;
  EXPECT_EQ(vortiq::records::action::actions_list_ordered(p.actions).size(), 2u);
  EXPECT_EQ(vortiq::records::trigger::triggers_ordered_ids(p.events).size(), 3u);
  EXPECT_EQ(vortiq::records::widget::widgets_collect(p.widgets).size(), 10u);
  // One asset used in three places counts three times, not once per profile.
  EXPECT_EQ(references(), 3u) << "icon, sound and image each count one";

  const fs::path profiles = data.path() / "profiles";
  ASSERT_TRUE(vortiq::profile::profile_save(profiles, p));
  const fs::path saved = profiles / kId / "config.json";
  ASSERT_TRUE(fs::exists(saved)) << "saved under its id, not where it was loaded from";
  EXPECT_TRUE(fs::exists(folder("loaded-from") / "config.json")) << "the old folder stays";
  const std::string text = read_text(saved);
  EXPECT_NE(text.back(), '\n');
  // These 18 characters fix the layout: two spaces of indent, and "actions" first, as in sorted
  // key order.
  EXPECT_EQ(text.substr(0, 18), "{\n  \"actions\": [\n ");

  auto second = load(profiles / kId);
  ASSERT_TRUE(second.load.profile);
  // The first profile is still alive, so its three references add to the three of the reload.
  EXPECT_EQ(references(), 6u);
  ASSERT_TRUE(vortiq::profile::profile_save(profiles, *second.load.profile));
  EXPECT_EQ(read_text(saved), text) << "a reload writes the same file";

  auto value = vortiq::json::parse_value(text);
  ASSERT_TRUE(value);
  // Looked up by name, so the check does not depend on the widget's place in the list.
  auto text_widget = std::find_if((*value)["widgets"].begin(), (*value)["widgets"].end(),
                                  [](const nlohmann::json& w) { return w["name"] == "w7"; });
  ASSERT_NE(text_widget, (*value)["widgets"].end());
  EXPECT_EQ((*text_widget)["bounds"]["transform"], "rotate(3deg)");
  EXPECT_EQ((*text_widget)["bounds"]["isVisible"], false);
  EXPECT_EQ((*value)["events"][2]["target"].size(), 2u) << "repeated targets stay";
}

TEST_F(ProfileFolder, WhatKeepsAProfileOut) {
  // Two results vary separately from whether the profile loads. The "profile update error" line
  // appears for JSON that was read but refused as a profile, not for text that fails to parse or
  // for an array. The references are unknown for every file that did not load and also for the
  // newer format, which does load; with no file at all there is nothing unknown.
  const struct {
    const char* what;
    const char* file;  // nullptr: no config.json at all
    bool loads;
    const char* printed;  // part of the "profile update error" line, or "" for none
    bool references_unknown;
  } cases[] = {
      {"no file", nullptr, false, "", false},
      {"not JSON", R"({"name":"x",)", false, "", true},
      {"trailing text", R"({"name":"x","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f"} x)",
       false, "", true},
      {"an array", "[]", false, "", true},
      {"null is an old empty profile", "null", false, "profile update error missing field `name`", true},
      {"name is the first missing member", R"({"version":"2.1.0","description":""})", false,
       "profile update error missing field `name`", true},
      {"id not a UUID", R"({"version":"2.1.0","name":"n","description":"","id":"nope"})", false,
       "profile update error", true},
      {"a null collection is no default",
       R"({"version":"2.1.0","name":"n","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","actions":null})",
       false, "profile update error", true},
      {"an old action that is no object",
       R"({"name":"n","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f","actions":[3]})", false,
       "profile update error", true},
      {"a newer format loads but keeps assets",
       R"({"version":"3.0.0","name":"n","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f"})", true,
       "", true},
      {"the current format",
       R"({"version":"2.1.0","name":"n","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f"})", true,
       "", false},
      {"no version: upgraded twice",
       R"({"name":"n","description":"","id":"4e9c8f2e-2f7d-4f43-9d1a-3c4b5a6d7e8f"})", true, "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path f = folder("case" + std::to_string(n++));
    fs::create_directories(f);
    // The folder exists even in the case without a file, so it tests a missing config.json and not
    // a missing folder.
    if (c.file) write_text(f / "config.json", c.file);
    const std::string before = c.file ? read_text(f / "config.json") : "";
    auto l = load(f);
    EXPECT_EQ(l.load.profile.has_value(), c.loads) << c.what;
    // An empty string's first character is the terminator, so "" selects the branch that expects
    // no output at all.
    if (*c.printed) {
      // rfind with position 0 can match only at the start, which makes this a prefix test; the
      // rest of the line may vary.
      EXPECT_EQ(l.out.rfind(c.printed, 0), 0u) << c.what << ": " << l.out;
    } else {
      EXPECT_EQ(l.out, "") << c.what;
    }
    EXPECT_EQ(l.load.unknown_references.has_value(), c.references_unknown) << c.what;
    if (c.file) {
      // This covers the file without a version too: its upgrade happens in memory and reaches the
      // disk only with a later save.
      EXPECT_EQ(read_text(f / "config.json"), before) << c.what << ": loading never writes";
    }
  }
}

TEST_F(ProfileFolder, LoadedVersionAndEmptyCollections) {
  // Neither a version nor any of the three collections is given; the load has to supply them all.
  write_text(folder("a") / "config.json",
             R"({"name":"n","description":"","id":")" + std::string(kId) + R"("})");
  auto l = load(folder("a"));
  ASSERT_TRUE(l.load.profile);
  EXPECT_EQ(l.load.profile->version, "2.1.0");
  const fs::path profiles = data.path() / "profiles";
  ASSERT_TRUE(vortiq::profile::profile_save(profiles, *l.load.profile));
  auto value = vortiq::json::parse_value(read_text(profiles / kId / "config.json"));
  ASSERT_TRUE(value);
  // Compared as parsed values, so spacing and key order play no part; the text check after it
  // covers how an empty list is laid out.
  EXPECT_EQ(*value,
            nlohmann::json::parse(R"({"actions":[],"description":"","events":[],"id":")" + std::string(kId) +
                                  R"(","name":"n","version":"2.1.0","widgets":[]})"));
  EXPECT_NE(read_text(profiles / kId / "config.json").find("\"actions\": []"), std::string::npos);
}

TEST_F(ProfileFolder, ANewProfileIsWrittenAtOnceAndARemovedFolderIsMadeAgain) {
  const fs::path profiles = data.path() / "profiles";
  auto made = vortiq::profile::profile_new(profiles);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->name->get(), "New Profile");
  const fs::path dir = profiles / made->id.to_string();
  // No save has been called yet, so this load succeeds only if profile_new wrote the file itself.
  auto back = load(dir);
  ASSERT_TRUE(back.load.profile);
  EXPECT_EQ(back.load.profile->id, made->id);

  fs::remove_all(dir);
  // An empty name is allowed and must come back as it is, not replaced by the default one.
  made->name->set("");
  ASSERT_TRUE(vortiq::profile::profile_save(profiles, *made));
  // Counts the entries of the new folder, so a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only config.json";
  EXPECT_EQ(load(dir).load.profile->name->get(), "");
}

TEST_F(ProfileFolder, AFailedSaveIsReportedAndLeavesTheOldFile) {
  const fs::path profiles = data.path() / "profiles";
  auto made = vortiq::profile::profile_new(profiles);
  ASSERT_TRUE(made);
  const fs::path file = profiles / made->id.to_string() / "config.json";
  const std::string before = read_text(file);
  // A folder in the place of the file: the rename over it fails.
  fs::remove(file);
  // The directory is not empty, so a file cannot be renamed over it, and its content shows whether
  // a failed save removed anything.
  fs::create_directories(file / "inside");
  made->name->set("changed");
  auto saved = vortiq::profile::profile_save(profiles, *made);
  ASSERT_FALSE(saved);
  // The message must contain the id, so that the caller can tell which profile was not saved.
  EXPECT_NE(saved.error().find(made->id.to_string()), std::string::npos);
  EXPECT_TRUE(fs::is_directory(file / "inside")) << "nothing is destroyed";

  // The folder itself cannot be made: a plain file stands where the profiles folder should be.
  TempFolder other;
  write_text(other.path() / "profiles", "a file");
  // No folder can be made below a plain file, so both saving and creating must report failure.
  EXPECT_FALSE(vortiq::profile::profile_save(other.path() / "profiles", *made));
  EXPECT_FALSE(vortiq::profile::profile_new(other.path() / "profiles"));
  (void)before;
}

// The file is written while the profile's text is made: a record that cannot be stored, met after much of
// the text went out, still leaves the old file whole and no temporary file.
TEST_F(ProfileFolder, AProfileThatCannotBeStoredLeavesTheOldFile) {
  const fs::path profiles = data.path() / "profiles";
  auto made = vortiq::profile::profile_new(profiles);
  ASSERT_TRUE(made);
  namespace action = vortiq::records::action;
  // Only the last action, at index 2999, gets an infinite delay, which JSON has no number for. The
  // 2999 valid ones before it make sure that much text has been produced by the time the failure
  // is met.
  for (int i = 0; i < 3000; ++i) {
    action::Action a;
    a.name = "action " + std::to_string(i);
    a.id = vortiq::json::Uuid::new_v4();
    a.instruction.i = action::Delay{i + 1 < 3000 ? 1.5 : std::numeric_limits<double>::infinity()};
    action::actions_upsert(made->actions, std::move(a));
  }
  const fs::path dir = profiles / made->id.to_string();
  const std::string before = read_text(dir / "config.json");
  auto saved = vortiq::profile::profile_save(profiles, *made);
  ASSERT_FALSE(saved);
  // The fixed beginning with the id is checked as a prefix; the reason that follows is left open.
  EXPECT_EQ(saved.error().rfind("cannot save profile " + made->id.to_string() + ": ", 0), 0u)
      << saved.error();
  // The profile in memory now holds 3000 actions, but the file must still be the one profile_new
  // wrote.
  EXPECT_EQ(read_text(dir / "config.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "only config.json";
}

TEST_F(ProfileFolder, ConcurrentSavesOfOneProfileLeaveOneCompleteSave) {
  const fs::path profiles = data.path() / "profiles";
  auto made = vortiq::profile::profile_new(profiles);
  ASSERT_TRUE(made);
  std::vector<std::thread> savers;
  for (int t = 0; t < 4; ++t) {
    // Four threads make 20 saves each, 80 in all, to the same file. The thread number is captured
    // by value, as the loop changes it while earlier threads run.
    savers.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto copy = vortiq::profile::profile_clone(*made);
        // Each save has a description length of its own, from 1000 for the first thread's first to
        // 1319 for the last thread's last, so every save writes different text.
        copy.description->set(std::string(1000 + t * 100 + i, 'x'));
        EXPECT_TRUE(vortiq::profile::profile_save(profiles, copy));
      }
    });
  }
  // All savers must be done before the file is read and the folder listed, or a save still under
  // way could be seen.
  for (auto& s : savers) s.join();
  auto back = load(profiles / made->id.to_string());
  ASSERT_TRUE(back.load.profile) << "the file is one whole save";
  // The threads set the description only on their clones, so this holds only if a clone shares it
  // with the original. It also means the last save to land may not put back an older text.
  EXPECT_EQ(back.load.profile->description->get(), made->description->get())
      << "the file holds what the profile holds now";
  for (const auto& entry : fs::directory_iterator(profiles / made->id.to_string()))
    EXPECT_EQ(entry.path().filename(), "config.json") << "no temporary file is left";
}

}  // namespace
