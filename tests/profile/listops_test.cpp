// The profile list as the profile page drives it: reorder, delete, switch, create, rename and describe,
// and opening a folder; each through its event body, against a store built from a real data folder.
#include "output_capture.hpp"
#include "store_fixture.hpp"

#include "vortiq/actions/actions/actions.hpp"
#include "vortiq/profile/current.hpp"
#include "vortiq/profile/events.hpp"
#include "vortiq/profile/operations.hpp"
#include "vortiq/triggers/triggers.hpp"
#include "vortiq/widgets/store/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace profile = vortiq::profile;
using vortiq::json::Uuid;
using vortiq::testing::quoted;
using vortiq::testing::read_text;
using vortiq::testing::write_text;

const Uuid A = *Uuid::parse("a0000000-0000-4000-8000-000000000000");
const Uuid B = *Uuid::parse("b0000000-0000-4000-8000-000000000000");
const Uuid C = *Uuid::parse("c0000000-0000-4000-8000-000000000000");
const Uuid D = *Uuid::parse("d0000000-0000-4000-8000-000000000000");
const Uuid Unknown = *Uuid::parse("e0000000-0000-4000-8000-000000000000");

class ProfileList : public vortiq::testing::StoreFixture {
 protected:
  fs::path folder_of(const Uuid& id) const { return profiles() / id.to_string(); }
  std::string name_on_disk(const Uuid& id) const {
    auto loaded = profile::profile_load_folder(folder_of(id));
    return loaded ? loaded->name->get() : "<does not load>";
  }
};

TEST_F(ProfileList, ReorderMovesOneProfileOrNothingWhenOutOfRange) {
  struct Case {
    std::string payload;
    std::vector<Uuid> expected;
  } cases[] = {
      {"[0,2]", {B, C, A, D}},
      {"[3,0]", {D, A, B, C}},
      {"[1,1]", {A, B, C, D}},
      {"[1,4]", {}},
      {"[4,0]", {}},
      {"[-1,0]", {}},
      {"[0]", {}},
  };
  build_with({A, B, C, D});
  for (const auto& c : cases) {
    {
      std::unique_lock lock(store->items->lock);
      store->items->ids = {A, B, C, D};
    }
    take();
    profile::profiles_reorder_handler(*store, c.payload);
    const auto lists = sent("c::profiles::profile-list::post");
    if (c.expected.empty()) {
      EXPECT_EQ(items(), (std::vector<Uuid>{A, B, C, D})) << c.payload;
      EXPECT_TRUE(lists.empty()) << c.payload << ": nothing moved, nothing sent";
    } else {
      EXPECT_EQ(items(), c.expected) << c.payload;
      ASSERT_EQ(lists.size(), 1u) << c.payload;
      EXPECT_EQ(lists[0], id_list(c.expected)) << c.payload;
    }
  }
}

TEST_F(ProfileList, DeletingTheCurrentProfileMakesTheOneBeforeItCurrent) {
  struct Case {
    const char* what;
    Uuid current;
    Uuid deleted;
    Uuid current_after;
  } cases[] = {
      {"the current one at the head", A, A, B},
      {"the current one at the end", C, C, B},
      {"one that is not current", A, B, A},
  };
  for (const auto& c : cases) {
    reset();
    build_with({A, B, C});
    ASSERT_FALSE(profile::profile_set_current(*store, c.current));
    take();
    profile::profiles_delete_handler(*store, quoted(c.deleted));
    std::vector<Uuid> left{A, B, C};
    std::erase(left, c.deleted);
    EXPECT_EQ(items(), left) << c.what;
    EXPECT_EQ(current(), c.current_after) << c.what;
    EXPECT_EQ(list_written(), std::make_pair(c.current_after, left)) << c.what;
    EXPECT_FALSE(fs::exists(folder_of(c.deleted))) << c.what;
    EXPECT_EQ(sent("c::profiles::profile-list::post"), std::vector<nlohmann::json>{id_list(left)}) << c.what;
    const auto currents = sent("c::profiles::current::post");
    if (c.current == c.deleted) {
      EXPECT_EQ(currents, std::vector<nlohmann::json>{c.current_after.to_string()}) << c.what;
      EXPECT_EQ(vortiq::profile::current_profile_snapshot().id, c.current_after) << c.what;
    } else {
      EXPECT_TRUE(currents.empty()) << c.what;
    }
  }
}

TEST_F(ProfileList, TheLastProfileAndUnknownIdsAreNotDeleted) {
  build_with({A});
  for (const std::string& payload :
       std::vector<std::string>{quoted(A), quoted(Unknown), "\"not a uuid\"", "null"}) {
    profile::profiles_delete_handler(*store, payload);
    EXPECT_EQ(items(), std::vector<Uuid>{A}) << payload;
    EXPECT_TRUE(fs::exists(folder_of(A) / "config.json")) << payload;
  }
  EXPECT_TRUE(sent("c::profiles::profile-list::post").empty());
  EXPECT_TRUE(sent("c::profiles::current::post").empty());
}

TEST_F(ProfileList, TwoDeletesAtOnceNeverRemoveTheLastProfile) {
  for (int round = 0; round < 20; ++round) {
    reset();
    build_with({A, B});
    std::atomic<int> ready{0};
    auto remove = [&](Uuid id) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      profile::profiles_delete_handler(*store, quoted(id));
    };
    std::thread first(remove, A);
    std::thread second(remove, B);
    first.join();
    second.join();
    ASSERT_EQ(items().size(), 1u) << "round " << round;
    const Uuid kept = items()[0];
    EXPECT_EQ(current(), kept) << "round " << round;
    EXPECT_EQ(list_written(), std::make_pair(kept, std::vector<Uuid>{kept})) << "round " << round;
    EXPECT_TRUE(fs::exists(folder_of(kept) / "config.json")) << "round " << round;
    EXPECT_FALSE(fs::exists(folder_of(kept == A ? B : A))) << "round " << round;
  }
}

TEST_F(ProfileList, ADeletedProfileIsNotWrittenBackByALateSave) {
  build_with({A, B});
  auto removed = profile::profile_delete(*store, A);  // A was current
  ASSERT_TRUE(removed);
  EXPECT_EQ(current(), B);
  // What a save pending for the deleted profile would do when it runs at last.
  (void)profile::profile_save(profiles(), *removed);
  EXPECT_FALSE(fs::exists(folder_of(A)));
  EXPECT_TRUE(fs::exists(folder_of(B) / "config.json"));
}

TEST_F(ProfileList, SwitchingSendsTheCurrentIdTwiceAndUnknownIdsNothing) {
  build_with({A, B});
  profile::profiles_current_post_handler(*store, quoted(Unknown));
  profile::profiles_current_post_handler(*store, "42");
  EXPECT_TRUE(sent("c::profiles::current::post").empty());
  EXPECT_EQ(current(), A);

  profile::profiles_current_post_handler(*store, quoted(B));
  EXPECT_EQ(sent("c::profiles::current::post"), (std::vector<nlohmann::json>{B.to_string(), B.to_string()}));
  EXPECT_EQ(current(), B);
  EXPECT_EQ(vortiq::profile::current_profile_snapshot().id, B);
  EXPECT_EQ(list_written().first, B);
  take();
  profile::profiles_current_get_handler(*store, "null");
  EXPECT_EQ(sent("c::profiles::current::post"), std::vector<nlohmann::json>{B.to_string()});
}

// Switches made at the same moment are applied one after the other: after them, the list file, the id the
// page was sent last, the current profile and the action, trigger and widget stores all name one profile.
TEST_F(ProfileList, SwitchesAtOnceEndWithEverythingOnOneProfile) {
  build_with({A, B, C, D});
  const std::vector<Uuid> targets = {B, C, D};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    take();
    std::atomic<std::size_t> ready{0};
    const auto switch_to = [&](const Uuid& id) {
      ++ready;
      while (ready.load() < targets.size()) std::this_thread::yield();
      profile::profiles_current_post_handler(*store, quoted(id));
    };
    std::vector<std::thread> switches;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      switches.emplace_back(switch_to, targets[(i + round) % targets.size()]);
    }
    for (auto& one : switches) one.join();
    const Uuid now = current();
    const auto shown = sent("c::profiles::current::post");
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.back(), now.to_string()) << "the page shows another profile";
    ASSERT_EQ(list_written().first, now) << "the list file names another profile";
    ASSERT_EQ(profile::current_profile_snapshot().id, now);
    const auto& entry = store->profiles->by_id.at(now);
    ASSERT_TRUE(vortiq::actions::actions::actions_current()->shares_list_with(entry.actions));
    ASSERT_TRUE(vortiq::triggers::triggers_current().shares_list_with(entry.events));
    ASSERT_TRUE(vortiq::widgets::widgets_current().shares_list_with(entry.widgets));
  }
}

// A list file that cannot be written does not hide a switch that has happened: the page is told the new id.
TEST_F(ProfileList, ASwitchIsShownEvenWhenTheListFileCannotBeWritten) {
  build_with({A, B});
  fs::remove(profiles() / "config.json");
  fs::create_directories(profiles() / "config.json" /
                         "x");  // nothing can be renamed over it, not even by root
  ::vortiq::testing::capture_stderr();
  profile::profiles_current_post_handler(*store, quoted(B));
  (void)::vortiq::testing::captured_stderr();
  EXPECT_EQ(current(), B);
  EXPECT_EQ(profile::current_profile_snapshot().id, B);
  const auto shown = sent("c::profiles::current::post");
  ASSERT_FALSE(shown.empty()) << "the switch was applied but never announced";
  EXPECT_EQ(shown.back(), B.to_string());
  fs::remove_all(profiles() / "config.json");
}

TEST_F(ProfileList, CreateAppendsANewProfileAndKeepsTheCurrentOne) {
  build_with({A, B});
  profile::profiles_create_handler(*store, "null");
  ASSERT_EQ(items().size(), 3u);
  const Uuid created = items()[2];
  EXPECT_EQ(current(), A);
  EXPECT_EQ(sent("c::profiles::profile-list::post"), std::vector<nlohmann::json>{id_list({A, B, created})});
  EXPECT_EQ(name_on_disk(created), "New Profile");
  ASSERT_TRUE(profile::profile_get(*store, created));
}

TEST_F(ProfileList, NamesAndDescriptionsAreSentAndKeptOnDiskForEveryProfile) {
  build_with({A, B});
  listen({"profile::" + A.to_string() + "::name", "profile::" + B.to_string() + "::name",
          "profile::" + B.to_string() + "::description"});
  profile::profile_name_post_handler(*store, "[" + quoted(B) + ",\"renamed\"]");
  profile::profile_description_post_handler(*store, "[" + quoted(B) + ",\"about b\"]");
  EXPECT_EQ(sent("profile::" + B.to_string() + "::name"), std::vector<nlohmann::json>{"renamed"});
  EXPECT_EQ(sent("profile::" + B.to_string() + "::description"), std::vector<nlohmann::json>{"about b"});
  // B is not current: no later save of the current profile would ever write it.
  auto on_disk = profile::profile_load_folder(folder_of(B));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(on_disk->name->get(), "renamed");
  EXPECT_EQ(on_disk->description->get(), "about b");

  profile::profile_name_post_handler(*store, "[" + quoted(A) + ",\"first\"]");
  EXPECT_EQ(sent("profile::" + A.to_string() + "::name"), std::vector<nlohmann::json>{"first"});
  EXPECT_EQ(vortiq::profile::current_profile_snapshot().name->get(), "first")
      << "the current profile shares its name";

  take();
  profile::profile_name_req_handler(*store, quoted(B));
  profile::profile_description_req_handler(*store, quoted(B));
  profile::profile_name_req_handler(*store, quoted(Unknown));
  profile::profile_name_post_handler(*store, "[" + quoted(Unknown) + ",\"x\"]");
  profile::profile_name_post_handler(*store, quoted(B));
  EXPECT_EQ(sent("profile::" + B.to_string() + "::name"), std::vector<nlohmann::json>{"renamed"});
  EXPECT_EQ(sent("profile::" + B.to_string() + "::description"), std::vector<nlohmann::json>{"about b"});
}

// A profile without a visible name has no row on the page, and so no way left to choose, rename, export
// or delete it: such a name is refused, the user told why, and the kept name sent again to every window.
TEST_F(ProfileList, ANameWithNoVisibleCharacterIsRefusedAndTheOldNameSentAgain) {
  struct Case {
    std::string name;  // as JSON text
    bool refused;
  } cases[] = {
      {R"("")", true},
      {R"("   ")", true},
      {R"(" \t\r\n")", true},
      {R"("\u00a0\u3000\u2003\ufeff")", true},        // blanks beyond ASCII
      {R"("\u200b")", true},                          // zero-width space
      {R"("\u200c\u200d")", true},                    // zero-width non-joiner and joiner
      {R"("\u2060")", true},                          // word joiner
      {R"("\u3164")", true},                          // Hangul filler
      {R"("\u115f\u1160\uffa0")", true},              // the other Hangul fillers
      {R"("\u2800")", true},                          // braille blank
      {R"("\u00ad")", true},                          // soft hyphen
      {R"("\u180e")", true},                          // Mongolian vowel separator
      {R"("\u0001\u001b\u007f\u0085\u009f")", true},  // control characters
      {R"("\u200e\u202e\u2066\ufe0f")", true},        // direction marks, a variation selector
      {R"("\udb40\udc20")", true},                    // a tag space, beyond the 16-bit range
      {R"(" \u200b\u00a0\u2800\u00ad ")", true},      // invisible characters mixed
      {R"(" Stream ")", false},                       // not blank: kept as given, blanks and all
      {R"("\u00a0x")", false},
      {R"("\u200bx\u200b")", false},  // one visible character is enough
      {R"("\u2764\ufe0f")", false},   // a heart with its emoji selector
      {R"("\u3164\u314e")", false},   // a Hangul letter after the filler
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    build_with({A, B});  // named "p0" and "p1"
    listen({"profile::" + A.to_string() + "::name", "profile::" + B.to_string() + "::name"});
    const std::string given = nlohmann::json::parse(c.name).get<std::string>();
    // B is written to disk at once; A, the current one, through the saver.
    for (const auto& [id, old_name] : {std::pair{B, "p1"}, std::pair{A, "p0"}}) {
      take();
      profile::profile_name_post_handler(*store, "[" + quoted(id) + "," + c.name + "]");
      const std::string now = c.refused ? old_name : given;
      EXPECT_EQ(sent("profile::" + id.to_string() + "::name"), std::vector<nlohmann::json>{now});
      EXPECT_EQ(profile::profile_get(*store, id)->name->get(), now);
      if (id == B) {
        EXPECT_EQ(name_on_disk(B), now);
      }
      const auto notified = sent("notification::notify");
      if (c.refused) {
        ASSERT_EQ(notified.size(), 1u);
        EXPECT_EQ(notified[0],
                  nlohmann::json::array({"O nome do perfil não pode ficar vazio", {{"type", "error"}}}));
      } else {
        EXPECT_TRUE(notified.empty());
      }
    }
    EXPECT_EQ(vortiq::profile::current_profile_snapshot().name->get(), c.refused ? "p0" : given);
  }
}

TEST_F(ProfileList, FolderOpenHandsOnlyDirectoriesToTheDefaultHandler) {
  build_with({A});
  auto& platform = vortiq::testing::world().platform;
  const auto before = platform.opened().size();
  const fs::path odd = root() / "a folder; rm -rf $HOME";
  fs::create_directories(odd);
  write_text(root() / "file.txt", "x");
  const std::string payloads[] = {
      nlohmann::json((root() / "file.txt").string()).dump(),
      nlohmann::json((root() / "nothing").string()).dump(),
      "42",
      nlohmann::json(odd.string()).dump(),
  };
  for (const auto& payload : payloads) profile::folder_open_handler(*store, payload);
  const auto opened = platform.opened();
  ASSERT_EQ(opened.size(), before + 1);
  EXPECT_EQ(opened.back(), odd.string()) << "the path goes as it is, as one argument";
}

}  // namespace
