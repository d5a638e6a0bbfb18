/*
 * Drives the handlers for the action list: reorder, put, duplicate, create, remove, simulate and
 * request. The fixture fills a store with a, b and c and replaces saving, signalling and execution
 * with recorders. Most tests call a handler directly with the JSON text a page would send, then
 * compare the store's order, the list the page received and the recorded signals. The last test
 * sends the events through the fake window instead.
 */
#include "vortiq/actions/actions/actions.hpp"

#include "rt/test_support.hpp"
#include "vortiq/actions/action/action.hpp"
#include "vortiq/assets/asset.hpp"
#include "vortiq/platform/framework/fake/fake_platform.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace vortiq::actions::actions;
namespace ra = vortiq::records::action;
namespace fake = vortiq::platform::framework::fake;
using vortiq::actions::action::action_new;
using vortiq::json::Uuid;

constexpr const char* kList = "c::actions::action-list::post";

class Store : public testing::Test {
 protected:
  Store() {
    main = platform.open_window("main");
    // Subscribed before a handler runs, so that no published list is missed.
    main->page().listen(kList).get();
    for (const char* name : {"a", "b", "c"}) {
      auto action = action_new(Instruction{ra::CommandAction{name}, {}});
      action.name = name;
      ids.push_back(action.id);
      ra::actions_upsert(store, std::move(action));
    }
    // The handlers reach the actions through this holder and the tests through the store; both see
    // the same data, which is why a handler's change shows up in the store's order.
    current->set(store);
    ActionEventLinks links;
    // Records the name at once instead of delaying anything, so a test can check signals right
    // after the handler returns.
    links.debounce = [this](std::string_view name) { record(signals, std::string(name)); };
    links.write_current_profile = [this] {
      std::lock_guard lock(mutex);
      // Notes how many references the icon has at the moment of the write, which tells whether the
      // action being removed still held it. Tests that set no icon record 0.
      profile_writes.push_back(icon ? vortiq::assets::asset_reference_count(*icon) : 0);
    };
    links.start_execution = [this](Instruction instruction, vortiq::actions::executor::steps::RunContext run,
                                   std::uint64_t count) {
      std::lock_guard lock(mutex);
      // A simulated run must bring both objects, present but empty, since they are dereferenced
      // here without a check.
      EXPECT_EQ(*run.payload, nlohmann::json::object());
      EXPECT_EQ(*run.item, nlohmann::json::object());
      EXPECT_EQ(count, 1u);
      started.push_back(std::move(instruction));
    };
    events = std::make_shared<ActionEvents>(app, current, std::move(links));
  }

  template <class T>
  void record(std::vector<T>& into, T value) {
    // Handlers can run on the blocking pool, so the recorders share one lock with the test thread.
    std::lock_guard lock(mutex);
    into.push_back(std::move(value));
  }
  // Empties the record as it reads it, so each check covers only the signals since the one before.
  std::vector<std::string> take_signals() {
    std::lock_guard lock(mutex);
    return std::exchange(signals, {});
  }
  std::vector<Uuid> order() { return ra::actions_ordered_ids(store); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& a : ra::actions_list_ordered(store)) out.push_back(a.name);
    return out;
  }
  // The next list the front end received.
  std::vector<Uuid> next_list() {
    auto event = main->page().next_event_named(kList);
    if (!event) {
      ADD_FAILURE() << "no list";
      return {};
    }
    std::vector<Uuid> out;
    for (const auto& id : event->payload) out.push_back(*Uuid::parse(id.get<std::string>()));
    return out;
  }
  std::string text(const ra::Action& action) { return ra::action_to_json_text(action); }
  std::string quoted(const Uuid& id) { return '"' + id.to_string() + '"'; }

  // The app is built on the platform, so the platform has to be declared first; members are
  // initialised in declaration order.
  fake::FakePlatform platform;
  vortiq::platform::framework::App app{fake::test_context(), platform, {}};
  std::shared_ptr<fake::FakeWindow> main;
  Actions store = ra::actions_store_new();
  std::shared_ptr<CurrentActions> current = std::make_shared<CurrentActions>();
  std::shared_ptr<ActionEvents> events;
  std::vector<Uuid> ids;  // a, b, c

  std::mutex mutex;
  std::vector<std::string> signals;
  std::vector<std::uint64_t> profile_writes;  // the icon's reference count at each write
  std::vector<Instruction> started;
  std::optional<vortiq::assets::Asset> icon;

  // The order counts: the save is requested before the change is signalled.
  const std::vector<std::string> saved_and_signalled{"current-profile", "actions::changed"};
};

TEST_F(Store, ReorderMovesWithinRangeAndAlwaysPublishesAndSaves) {
  const struct {
    const char* move;
    std::vector<int> expected;       // indices into a, b, c
    std::size_t back_from, back_to;  // the move that gives the first order again
  } cases[] = {
      {"[0,2]", {1, 2, 0}, 2, 0}, {"[2,0]", {2, 0, 1}, 0, 2}, {"[1,1]", {0, 1, 2}, 0, 0},
      {"[0,3]", {0, 1, 2}, 0, 0}, {"[5,0]", {0, 1, 2}, 0, 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(order(), ids);
    events->reorder(c.move);
    std::vector<Uuid> expected;
    for (int k : c.expected) expected.push_back(ids[k]);
    EXPECT_EQ(order(), expected) << c.move;
    EXPECT_EQ(next_list(), expected) << c.move;
    EXPECT_EQ(take_signals(), saved_and_signalled) << c.move;
    // Undone on the store itself, not through the handler, so no further list or signal reaches
    // the next case. A case that moved nothing uses 0 to 0, which must also succeed.
    ASSERT_TRUE(ra::actions_reorder(store, c.back_from, c.back_to));
  }
  // Text after the array and a negative index both make the payload unreadable, which is different
  // from a readable index out of range: here not even a save is requested.
  events->reorder("[0, 1] x");
  events->reorder("[-1, 0]");
  EXPECT_TRUE(take_signals().empty()) << "payloads that do not read change nothing";
}

TEST_F(Store, PutAppendsANewActionAndReplacesAKnownOneInPlace) {
  auto fresh = action_new(Instruction{ra::Delay{1}, {}});
  const std::string fresh_event = "actions::" + fresh.id.to_string() + "::action";
  main->page().listen(fresh_event).get();
  events->put(text(fresh));
  EXPECT_EQ(order().back(), fresh.id);
  auto sent = main->page().next_event_named(fresh_event);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->payload["id"], fresh.id.to_string());
  EXPECT_EQ(take_signals(), saved_and_signalled);

  auto edited = *ra::actions_get_action(store, ids[1]);
  edited.name = "b edited";
  // White space around the JSON is accepted, unlike the trailing word further down.
  events->put("  " + text(edited) + "\n");
  // The edited action keeps position 1, and the one put earlier stays last.
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b edited", "c", "New Action"}));
  EXPECT_EQ(take_signals(), saved_and_signalled);

  edited.name = "never";
  events->put(text(edited) + " trailing");
  EXPECT_EQ(names()[1], "b edited");
  EXPECT_TRUE(take_signals().empty());
}

TEST_F(Store, DuplicateInsertsTheCopyRightAfterItsOriginal) {
  events->duplicate(quoted(ids[1]));
  auto list = next_list();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list, order());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "b (copy)", "c"}));
  EXPECT_EQ(take_signals(), saved_and_signalled);
  // Position 2 is the first copy, so its own copy lands at 3, before c, and gets a second suffix.
  events->duplicate(quoted(list[2]));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "b (copy)", "b (copy) (copy)", "c"}));
  // Takes the list of the second copy off the queue, so the next read does not return it.
  next_list();
  take_signals();

  events->duplicate(quoted(Uuid::new_v4()));
  events->list("null");
  EXPECT_EQ(next_list().size(), 5u) << "the unknown id published nothing before this list";
  EXPECT_TRUE(take_signals().empty());
}

TEST_F(Store, CreateAppendsANewActionAndSchedulesTheSave) {
  // A null payload asks for the default instruction, an empty sequence.
  events->create(" null ");
  EXPECT_EQ(next_list().size(), 4u);
  auto created = ra::actions_list_ordered(store).back();
  EXPECT_EQ(created.name, "New Action");
  EXPECT_FALSE(created.icon);
  EXPECT_EQ(created.instruction, (Instruction{ra::Container{{}, ra::Sequence{}}, {}}));
  // Creating requests only the save; the change signal that the other edits send is absent.
  EXPECT_EQ(take_signals(), std::vector<std::string>{"current-profile"});

  events->create(R"({"i":{"t":"Delay","c":2.5}})");
  EXPECT_EQ(next_list().size(), 5u);
  EXPECT_EQ(ra::actions_list_ordered(store).back().instruction.i, ra::InstructionVariant(ra::Delay{2.5}));
  take_signals();
  // An object that does not read as an instruction adds no action and requests no save.
  events->create("{}");
  EXPECT_EQ(order().size(), 5u);
  EXPECT_TRUE(take_signals().empty());
}

TEST_F(Store, DeleteWritesTheProfileWhileTheActionStillHoldsItsAssets) {
  icon.emplace("icon.png", "feed");
  {
    auto b = *ra::actions_get_action(store, ids[1]);
    b.icon = ra::AssetRef{"icon.png", vortiq::assets::AssetHandle(*icon)};
    ra::actions_upsert(store, std::move(b));
  }
  events->remove(quoted(ids[1]));
  EXPECT_EQ(next_list(), (std::vector<Uuid>{ids[0], ids[2]}));
  // One write, made while the count was still 1: the profile was written before the action let go
  // of its icon. The next check finds 0 once removal is complete.
  EXPECT_EQ(profile_writes, std::vector<std::uint64_t>{1});
  EXPECT_EQ(vortiq::assets::asset_reference_count(*icon), 0u);
  EXPECT_EQ(take_signals(), saved_and_signalled);

  events->remove(quoted(Uuid::new_v4()));
  EXPECT_EQ(next_list().size(), 2u) << "an unknown id still publishes";
  EXPECT_EQ(take_signals(), saved_and_signalled);
  // Still the single write from before: an unknown id causes no immediate write, only the
  // debounced save.
  EXPECT_EQ(profile_writes.size(), 1u);
}

TEST_F(Store, SimulateRunsACopyOfTheInstructionAndRequestSendsTheAction) {
  events->simulate(quoted(ids[2]));
  // The unknown id must start nothing, so the count below stays at 1.
  events->simulate(quoted(Uuid::new_v4()));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].i, ra::InstructionVariant(ra::CommandAction{"c"}));

  const std::string name = "actions::" + ids[0].to_string() + "::action";
  main->page().listen(name).get();
  events->req(quoted(ids[0]));
  auto sent = main->page().next_event_named(name);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->payload["name"], "a");
  EXPECT_TRUE(take_signals().empty());
}

// The events reach the handlers through the desktop layer and the blocking pool.
TEST_F(Store, ListenersHandTheEventsToTheHandlers) {
  events->register_listeners();
  main->page().emit("actions::reorder::post", "[0,2]").get();
  EXPECT_EQ(next_list(), (std::vector<Uuid>{ids[1], ids[2], ids[0]}));
  main->page().emit("actions::window::post").get();
  // Opening the window sends the test no event to wait for, so its presence is polled.
  vortiq::rt::testing::wait_until([&] { return platform.window("secondary") != nullptr; },
                                  "secondary window");
}

}  // namespace
