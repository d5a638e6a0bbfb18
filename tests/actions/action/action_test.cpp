/*
 * Checks how actions are created, searched for sound assets, copied and published, and how the
 * secondary window opens. The asset tests build small instruction trees and compare collected
 * strings or reference counts. The desktop tests run against a fake platform, whose windows and
 * received events stand for what a user would see.
 */
#include "vortiq/actions/action/action.hpp"

#include "vortiq/assets/asset.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vortiq::actions::action;
namespace ra = vortiq::records::action;
namespace fake = vortiq::platform::framework::fake;
using vortiq::assets::Asset;
using vortiq::assets::asset_reference_count;
using vortiq::assets::AssetHandle;

// Each call makes a handle of its own, which counts as one reference to the asset until the
// returned value is destroyed.
ra::AssetRef ref(const Asset& asset) {
  return {"file.mp3", AssetHandle(asset)};
}
Instruction sound(ra::AssetRef audio) {
  return {ra::SoundAction{std::move(audio), 50.0f, {}}, {}};
}
Instruction group(ra::ExecutionMethod method, std::vector<Instruction> children) {
  return {ra::Container{std::move(children), std::move(method)}, {}};
}

TEST(NewAction, DefaultsAndFreshRandomIds) {
  const auto a = action_new(group(ra::Sequence{}, {}));
  const auto b = action_new(group(ra::Sequence{}, {}));
  EXPECT_EQ(a.name, "New Action");
  EXPECT_FALSE(a.icon);
  EXPECT_NE(a.id, b.id);
  const auto& bytes = a.id.bytes();
  // A random UUID keeps its version in the high half of byte 6 and its variant in the top two bits
  // of byte 8; the other bits vary.
  EXPECT_EQ(bytes[6] >> 4, 4) << "version 4";
  EXPECT_EQ(bytes[8] >> 6, 2) << "variant 10";
}

TEST(SoundAssets, EachStoredAssetOnceWhereverItIs) {
  const Asset song("song.mp3", "aaaa"), other("other.ogg", "bbbb");
  // The song occurs at the top level and again inside the nested group, yet is expected once. The
  // sound without a handle and the delay add nothing.
  Action action = action_new(
      group(ra::Parallel{}, {sound(ref(song)), group(ra::Random{{0}}, {sound(ref(song)), sound(ref(other))}),
                             sound({"missing.mp3", {}}), Instruction{ra::Delay{1}, {}}}));
  action.icon = ref(song);
  EXPECT_EQ(collect_sound_assets_step(action), (std::set<std::string>{"aaaa", "bbbb"}));
  action.icon = ra::AssetRef{"gone.png", {}};
  EXPECT_EQ(instruction_collect_sound_assets(Instruction{ra::Delay{1}, {}}), std::set<std::string>{});
  EXPECT_EQ(collect_sound_assets_step(action), (std::set<std::string>{"aaaa", "bbbb"}));
}

TEST(ActionCopy, CountsOneMoreReferenceForIconAndSounds) {
  const Asset icon("icon.png", "cccc"), song("song.mp3", "dddd");
  // Held in an optional so that the original can be destroyed before the last count is read, while
  // the assets themselves still exist.
  std::optional<Action> original = action_new(group(ra::Sequence{}, {sound(ref(song)), sound(ref(song))}));
  original->icon = ref(icon);
  EXPECT_EQ(asset_reference_count(icon), 1u);
  EXPECT_EQ(asset_reference_count(song), 2u);
  {
    Action copy = action_clone(*original);
    EXPECT_EQ(copy, *original);
    EXPECT_EQ(asset_reference_count(icon), 2u);
    // The copy holds handles of its own: one more for the icon (1 + 1) and one for each of the two
    // sounds (2 + 2).
    EXPECT_EQ(asset_reference_count(song), 4u);
  }
  EXPECT_EQ(asset_reference_count(icon), 1u);
  original.reset();
  EXPECT_EQ(asset_reference_count(song), 0u);
}

class OnTheDesktop : public testing::Test {
 protected:
  fake::FakePlatform platform;
  vortiq::platform::framework::App app{fake::test_context(), platform, {}};
};

TEST_F(OnTheDesktop, PublishedActionKeepsShortFloats) {
  auto main = platform.open_window("main");
  Action action = action_new(Instruction{ra::SoundAction{{"s.mp3", {}}, 0.3f, {0.1f, 2.5f}}, {}});
  const std::string name = "actions::" + action.id.to_string() + "::action";
  // The page must be listening before the action is emitted, or the event would have no receiver.
  main->page().listen(name).get();
  actions_emit_action(app, action);
  auto event = main->page().next_event_named(name);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["name"], "New Action");
  EXPECT_EQ(event->payload["id"], action.id.to_string());
  // Widened to a double, 0.3f would print as 0.30000001192092896, so the text is compared rather
  // than the number.
  EXPECT_EQ(event->payload["instruction"]["i"]["c"]["volume"].dump(), "0.3");
}

TEST_F(OnTheDesktop, SecondaryWindowOpensOnce) {
  open_secondary_window(app);
  open_secondary_window(app);
  auto windows = platform.all_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]->label(), "secondary");
  EXPECT_EQ(windows[0]->options().entry.title, app.context().windows[1].title);
  EXPECT_EQ(windows[0]->focus_count(), 0) << "an open window is neither focused nor raised";
}

}  // namespace
