// The command step against real socket.io-client processes on "/integrations".
#include "fixture.hpp"
#include "vortiq/actions/executor/command/commandex.hpp"

#include <set>
#include <vector>

namespace vortiq::actions::executor::command::testing {
namespace {

struct CommandStep : IntegrationsFixture {
  std::future<void> run(const records::action::CommandAction& step, const steps::ControlChannel& control) {
    return start(command_step(step, context, control, *state));
  }
  // Both objects have a user but only the payload has a gift, so the expanded text shows which
  // object is searched first and that the other fills the gaps.
  steps::RunContext context{std::make_shared<const json>(json{{"user", "eve"}, {"gift", "rose"}}),
                            std::make_shared<const json>(json{{"user", "bob"}})};
};

TEST_F(CommandStep, WithNoProcessNothingIsSentOrTaken) {
  const records::action::CommandAction step{"anything"};
  auto done = run(step, {});
  ASSERT_TRUE(ended(done));
  // Getting 1 shows that the step left no id in use. The pending list alone would not show it, as
  // an id can be taken without an entry.
  EXPECT_EQ(state->take_command_id(), 1u);
  EXPECT_TRUE(state->pending_ids().empty());
}

TEST_F(CommandStep, SendsTheExpandedFrameAndEndsAtItsFinish) {
  auto process = peer("\"obs\"");
  const records::action::CommandAction step{"give ${gift} to ${user}"};
  auto done = run(step, {});
  auto sent = process->next("command_execute");
  ASSERT_TRUE(sent);
  // Item object first, then the payload; the members in byte order.
  EXPECT_EQ((*sent)["text"], "{\"command\":\"give rose to bob\",\"id\":1}");
  // A wait of zero only looks at the future; the step has to be still waiting here, because the
  // process has received the command but not answered.
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "ended before any finish";
  process->emit("command_finish", json::array({1}));
  ASSERT_TRUE(ended(done));
  EXPECT_TRUE(state->pending_ids().empty());
  EXPECT_EQ(state->take_command_id(), 1u);
}

TEST_F(CommandStep, PendingCommandsHoldDistinctIdsThatAreReused) {
  auto process = peer();
  const records::action::CommandAction step{"c"};
  auto first = run(step, {});
  // Reading the frame before starting the next step fixes which step holds which id; otherwise the
  // two could take them in either order.
  ASSERT_EQ((*process->next("command_execute"))["args"][0]["id"], 1);
  auto second = run(step, {});
  ASSERT_EQ((*process->next("command_execute"))["args"][0]["id"], 2);

  // Finished in reverse order, to show that a finish is matched by id and not by age.
  process->emit("command_finish", json::array({2}));
  ASSERT_TRUE(ended(second));
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "another command's finish ended it";
  process->emit("command_finish", json::array({1}));
  ASSERT_TRUE(ended(first));

  auto third = run(step, {});
  // Both ids are free again, and the lower one is handed out.
  EXPECT_EQ((*process->next("command_execute"))["args"][0]["id"], 1);
  process->emit("command_finish", json::array({1}));
  ASSERT_TRUE(ended(third));
}

TEST_F(CommandStep, AStopEndsItAndGivesTheIdBack) {
  auto process = peer();
  const records::action::CommandAction step{"c"};
  steps::ControlChannel control;
  auto done = run(step, control);
  ASSERT_TRUE(process->next("command_execute"));
  // Sent only after the frame has arrived, so the stop meets a step that is already waiting for
  // its finish.
  control.send(1);
  ASSERT_TRUE(ended(done));
  EXPECT_TRUE(state->pending_ids().empty());
  EXPECT_EQ(state->take_command_id(), 1u);
  // A late finish for the returned id changes nothing.
  EXPECT_FALSE(state->finish(2));
}

TEST_F(CommandStep, ADisconnectEndsEveryPendingCommand) {
  // This process stays connected throughout, so the steps end because one process left, not
  // because none remains.
  auto quiet = peer("\"other\"");
  auto leaving = peer("\"obs\"");
  const records::action::CommandAction step{"c"};
  std::vector<std::future<void>> steps;
  for (int i = 1; i <= 3; ++i) {
    steps.push_back(run(step, {}));
    ASSERT_EQ((*leaving->next("command_execute"))["args"][0]["id"], i);
    // Both processes are read in each round: the same id must reach each of them before the next
    // step starts.
    ASSERT_EQ((*quiet->next("command_execute"))["args"][0]["id"], i)
        << "every process receives every command";
  }
  leaving->disconnect();
  for (auto& s : steps) ASSERT_TRUE(ended(s));
  EXPECT_TRUE(state->pending_ids().empty());
  EXPECT_EQ(state->take_command_id(), 1u);
}

// Far more commands at once than one socket's send buffer holds: each step waits for room, so the
// process receives every one of them and none is abandoned.
TEST_F(CommandStep, ABurstLargerThanTheSendBufferReachesTheProcessWhole) {
  auto process = peer();
  constexpr std::size_t burst = 1000;
  // Keeps the test meaningful if the default buffer changes: a burst that fitted into it would
  // never make a step wait for room.
  ASSERT_GT(burst, socketio::Config{}.max_buffer * 4);
  const records::action::CommandAction step{"c"};
  std::vector<std::future<void>> steps;
  for (std::size_t i = 0; i < burst; ++i) steps.push_back(run(step, {}));
  std::set<std::uint64_t> ids;
  for (std::size_t i = 0; i < burst; ++i) {
    auto sent = process->next("command_execute");
    ASSERT_TRUE(sent) << "only " << i << " of " << burst << " commands arrived";
    // A set drops duplicates, so its size equals the burst only if no two pending commands shared
    // an id.
    ids.insert((*sent)["args"][0]["id"].get<std::uint64_t>());
  }
  EXPECT_EQ(ids.size(), burst);
  // No finish has been sent, so every step must still have its entry, including those that had to
  // wait for room.
  EXPECT_EQ(state->pending_ids().size(), burst) << "a step gave up on its command";
  process.reset();  // the process leaves: every pending command ends
  for (auto& done : steps) ASSERT_TRUE(ended(done));
}

TEST(CommandsStateTest, FinishingAFreeIdOrAnIdWithoutEntryOnlyReturnsIt) {
  CommandsState state;
  EXPECT_FALSE(state.finish(7)) << "not in use";
  const auto id = state.take_command_id();
  ASSERT_EQ(id, 1u);
  // Finishing succeeds because the id was taken, even though no step registered a signal for it.
  EXPECT_TRUE(state.finish(*id)) << "in use without a pending entry";
  // Shows that the id came back, and takes it again for the entries below.
  EXPECT_EQ(state.take_command_id(), 1u);

  // A replaced entry closes the older signal rather than leaving its step waiting.
  auto older = Completion::channel();
  auto newer = Completion::channel();
  state.insert_pending(1, std::move(older.first));
  state.insert_pending(1, std::move(newer.first));
  // An empty result means the sender was destroyed without sending, so a step waiting on it would
  // wake up.
  EXPECT_EQ(older.second.recv_blocking(), std::nullopt);
  EXPECT_TRUE(state.finish(1));
  // The finish reaches the entry that replaced the older one, and this time a value is delivered.
  EXPECT_TRUE(newer.second.recv_blocking().has_value());
}

}  // namespace
}  // namespace vortiq::actions::executor::command::testing
