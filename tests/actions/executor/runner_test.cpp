// Running trees: combos and repeats, containers, stops at each point of a tree, detach, uncancel and
// semaphores on nodes.
#include "output_capture.hpp"
#include "recording_steps.hpp"

#include "vortiq/actions/executor/runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>

namespace {

using namespace vortiq::actions::executor;
using namespace vortiq::actions::executor::test_support;
using vortiq::records::action::ExecutionConfig;
using vortiq::records::action::FirstEnd;
using vortiq::records::action::MaxCombo;
using vortiq::records::action::Parallel;
using vortiq::records::action::Random;
using vortiq::records::action::RepeatCombo;
using vortiq::records::action::SemaphoreComparison;
using vortiq::records::action::SemaphoreStruct;
using vortiq::records::action::Sequence;
using Strings = std::vector<std::string>;

// Combines the recording executor with a gtest fixture. A test builds a tree from leaf, hold,
// failing, delay and container, starts it with run or run_to_end, and then judges it by the
// entries the steps left in the log. Holds give control over timing: a test waits for a hold's
// entry, which shows that the step is running, before it releases the hold or cancels everything.
// It calls finish before it compares a complete log, so that no entry can still arrive.
class Runner : public ExecutorFixture, public ::testing::Test {
 protected:
  // Looks at channel 1, which is also the default channel of sem() below.
  std::size_t semaphore_counts_waiting() {
    return executionsync::semaphore_counts(executor->semaphores(), 1).waiting;
  }
};

// A node below the root, under a root that runs once, with the execution's count.
TEST_F(Runner, ComboAndRepeatTable) {
  // Without a combo a child ignores the count, RepeatCombo multiplies by it and MaxCombo caps it:
  // repeat 2 with count 3 gives 6, MaxCombo 5 with count 3 gives 3. A count of 0 runs nothing,
  // even for a child without a combo, because the root is itself capped at min(0, 1) = 0.
  const struct {
    std::optional<vortiq::records::action::Combo> combo;
    std::uint64_t repeat;
    std::uint64_t count;
    std::size_t runs;
  } cases[] = {
      {std::nullopt, 1, 3, 1},  {RepeatCombo{}, 1, 3, 3}, {MaxCombo{2}, 1, 3, 2}, {MaxCombo{5}, 1, 3, 3},
      {RepeatCombo{}, 2, 3, 6}, {RepeatCombo{}, 0, 3, 0}, {MaxCombo{0}, 1, 3, 0}, {std::nullopt, 1, 0, 0},
      {RepeatCombo{}, 1, 0, 0}, {MaxCombo{4}, 1, 0, 0},
  };
  for (const auto& c : cases) {
    // The case's index makes the label, x0 to x9. All cases write to one log, so each needs a text
    // of its own to be counted by.
    const std::string label = "x" + std::to_string(&c - cases);
    ExecutionConfig e = cfg().repeat(c.repeat).combo(c.combo);
    // once() keeps the root from repeating per count. Without it a count of 3 would run the whole
    // container three times and hide what the child's own combo does.
    run_to_end(container(Sequence{}, {leaf(label, e)}, once()), c.count);
    EXPECT_EQ(steps->count(label), c.runs) << label;
  }
}

// The root of an execution repeats per count unless it says otherwise.
TEST_F(Runner, RootWithoutComboRunsCountTimesRepeatCount) {
  // Repeat 2 times count 3 makes 6 runs, since a root without a combo takes the count as a factor.
  run_to_end(leaf("r", cfg().repeat(2)), 3);
  EXPECT_EQ(steps->count("r"), 6u);
  run_to_end(leaf("once", once()), 3);
  EXPECT_EQ(steps->count("once"), 1u);
  // Also on a root that is detached, uncancel or on a semaphore, and on a container root (whose children
  // do not repeat per count themselves).
  SemaphoreStruct channel_9;
  channel_9.channel = 9;
  channel_9.parallel_limit = 1;
  // "child" runs three times because its root does, once in each pass. "kept" sits under a root
  // capped at one run, so just its own repeat of 2 remains and the count of 3 has no effect.
  const struct {
    std::string label;
    Instruction root;
    std::size_t runs;
  } cases[] = {
      {"plain", leaf("plain"), 3},
      {"detached", leaf("detached", cfg().detach()), 3},
      {"uncancel", leaf("uncancel", cfg().uncancel()), 3},
      {"semaphore", leaf("semaphore", cfg().semaphore(channel_9)), 3},
      {"child", container(Sequence{}, {leaf("child")}), 3},
      {"kept", container(Sequence{}, {leaf("kept", cfg().repeat(2))}, once()), 2},
  };
  for (const auto& c : cases) {
    run_to_end(c.root, 3);
    steps->wait_for(c.label, c.runs);  // a detached copy runs apart
    // wait_for is content with at least the expected number. Waiting for the executor to go idle
    // as well lets a surplus run show up in the exact count below.
    rt::testing::wait_until([&] { return !executor->executing(); });
    EXPECT_EQ(steps->count(c.label), c.runs) << c.label;
  }
}

// A failing step is reported once per run and never fails its action: what follows it still runs, and
// the execution ends as usual.
TEST_F(Runner, AFailingStepIsReportedAndWhatFollowsRuns) {
  // The failures follow the repeats: failing(cfg().repeat(3)) must give three reports and still
  // let "b" run. The nested case checks that a failure inside an inner container does not end the
  // outer sequence.
  const struct {
    Instruction tree;
    std::size_t failures;
    std::vector<std::string> after;
  } cases[] = {
      {failing(once()), 1, {}},
      {failing(cfg().repeat(2)), 2, {}},
      {container(Sequence{}, {failing(), leaf("a")}, once()), 1, {"a"}},
      {container(Sequence{}, {failing(cfg().repeat(3)), leaf("b")}, once()), 3, {"b"}},
      {container(Sequence{}, {container(Sequence{}, {failing()}), leaf("c")}, once()), 1, {"c"}},
      {container(Parallel{}, {failing(), leaf("d")}, once()), 1, {"d"}},
  };
  for (const auto& c : cases) {
    // The log keeps the "sound" entries of earlier cases, so only the difference belongs to this
    // one.
    const std::size_t before = steps->count("sound");
    ::vortiq::testing::capture_stderr();
    run_to_end(c.tree);
    const std::string errors = ::vortiq::testing::captured_stderr();
    const auto label = "case " + std::to_string(&c - cases);
    EXPECT_EQ(steps->count("sound") - before, c.failures) << label;
    std::size_t reported = 0;
    // Each search starts one past the previous hit, so every report in the captured text is
    // counted once.
    for (auto at = errors.find("task failed: the sound step failed"); at != std::string::npos;
         at = errors.find("task failed: the sound step failed", at + 1))
      ++reported;
    EXPECT_EQ(reported, c.failures) << label << ": " << errors;
    for (const auto& entry : c.after) EXPECT_EQ(steps->count(entry), 1u) << label << ": " << entry;
  }
}

// The first release ends run one. The wait for a second "h" entry makes sure run two is holding
// when the cancel arrives, and the exact log then rules out runs three and four.
TEST_F(Runner, StopDuringTheSecondOfFourRunsStartsNoThird) {
  auto execution = run(hold("h"), 4);
  steps->wait_for("h");
  steps->release("h");
  steps->wait_for("h", 2);
  executor->cancel_all();
  finish(execution);
  EXPECT_EQ(steps->log(), (Strings{"h", "h:done", "h", "h:stopped"}));
}

TEST_F(Runner, SequenceStoppedInItsSecondChildNeverStartsTheThird) {
  auto execution = run(container(Sequence{}, {leaf("a"), hold("b"), leaf("c")}));
  // Once "b" is recorded, "a" has ended and "c" has not begun, so the cancel falls exactly between
  // them.
  steps->wait_for("b");
  executor->cancel_all();
  finish(execution);
  EXPECT_EQ(steps->log(), (Strings{"a", "b", "b:stopped"}));
}

TEST_F(Runner, ParallelLaunchesEveryChildAtOnceAndEndsWithTheSlowest) {
  auto execution = run(container(Parallel{}, {hold("p1"), hold("p2"), hold("p3")}));
  // No hold is released until all three have started. Children run one after another would never
  // get past this line.
  for (const char* p : {"p1", "p2", "p3"}) steps->wait_for(p);
  steps->release("p2");
  steps->release("p1");
  steps->wait_for("p1:done");
  // This cannot race: p3 has not been released, so a parallel container that waits for its slowest
  // child must still be running.
  EXPECT_FALSE(ended(execution));
  steps->release("p3");
  finish(execution);
  EXPECT_EQ(steps->count("p3:done"), 1u);
}

TEST_F(Runner, CancelAllReachesEveryRunningLeafOfANestedTree) {
  auto tree = container(Parallel{}, {container(Sequence{}, {hold("x"), leaf("y")}),
                                     container(FirstEnd{}, {hold("z1"), hold("z2")}), delay(3600)});
  auto execution = run(std::move(tree));
  // All four leaves must be running before the cancel, so that each has a stop to record. "y"
  // waits behind "x" and must not start at all.
  for (const char* p : {"x", "z1", "z2", "delay"}) steps->wait_for(p);
  executor->cancel_all();
  finish(execution);
  for (const char* p : {"x:stopped", "z1:stopped", "z2:stopped", "delay:stopped"})
    EXPECT_EQ(steps->count(p), 1u) << p;
  EXPECT_EQ(steps->count("y"), 0u);
}

TEST_F(Runner, FirstEndStopsTheOthersWhenOneEnds) {
  auto execution = run(container(FirstEnd{}, {hold("slow"), delay(0.001), hold("slower")}));
  // Nobody releases the two holds, so the execution can end only if the container stops them after
  // the short delay has finished.
  finish(execution);
  // One copy of the log serves all the searches, so the positions compared below come from the
  // same list.
  const auto log = steps->log();
  const auto at = [&](const std::string& e) { return std::find(log.begin(), log.end(), e) - log.begin(); };
  EXPECT_LT(at("delay:end"), at("slow:stopped"));
  EXPECT_LT(at("delay:end"), at("slower:stopped"));
}

TEST_F(Runner, EmptyContainersEndAtOnce) {
  // An empty child list is legal for each of these methods, Random included, where there is
  // nothing to choose from.
  for (auto method :
       {vortiq::records::action::ExecutionMethod(Sequence{}), {Parallel{}}, {FirstEnd{}}, {Random{}}}) {
    run_to_end(container(method, {}));
  }
  EXPECT_TRUE(steps->log().empty());
}

TEST_F(Runner, CancelAllEndsALongDelayAndLaterExecutionsRunNormally) {
  auto execution = run(container(Sequence{}, {delay(3600), leaf("never")}));
  steps->wait_for("delay");
  executor->cancel_all();
  finish(execution);
  EXPECT_EQ(steps->count("delay:stopped"), 1u);
  EXPECT_EQ(steps->count("never"), 0u);
  // A cancel applies to what is running at that moment. If it lingered, this delay would record
  // "delay:stopped" and "after" would not run.
  run_to_end(container(Sequence{}, {delay(0.001), leaf("after")}));
  EXPECT_EQ(steps->count("delay:end"), 1u);
  EXPECT_EQ(steps->count("after"), 1u);
}

TEST_F(Runner, RandomRunsOnlyChildrenTheWeightsAllow) {
  // Twenty rounds make a wrong choice likely to show. With weights 0, 0, 5 only the third child
  // may run. With the single weight 0 for two children, the second, which has no weight of its
  // own, is the one that runs.
  for (int i = 0; i < 20; ++i) {
    run_to_end(container(Random{{0, 0, 5}}, {leaf("w0"), leaf("w0b"), leaf("w5")}, once()));
    run_to_end(container(Random{{0}}, {leaf("z"), leaf("second")}, once()));
  }
  EXPECT_EQ(steps->count("w5"), 20u);
  EXPECT_EQ(steps->count("second"), 20u);
  EXPECT_EQ(steps->log().size(), 40u);
  // When no weight is above zero, no child runs. The next tree runs none either: 4294967295 + 1
  // does not fit in 32 bits. The log therefore stays at 20 + 20 = 40 entries.
  run_to_end(container(Random{{0, 0}}, {leaf("none"), leaf("none")}));
  run_to_end(container(Random{{4294967295u, 1}}, {leaf("overflow"), leaf("overflow")}));
  EXPECT_EQ(steps->log().size(), 40u);
}

// FirstEnd sends 1 (stop) to its children when the first ends: an uncancel child keeps running, a plain
// one stops; a cancel all still reaches the uncancel child.
TEST_F(Runner, UncancelSurvivesAStopButNotCancelAll) {
  auto execution = run(container(FirstEnd{}, {leaf("quick"), hold("plain"), hold("kept", cfg().uncancel())}));
  // The plain hold's entry shows that the container has sent its stop, so the checks on "kept" are
  // made after that point.
  steps->wait_for("plain:stopped");
  steps->wait_for("kept");
  EXPECT_EQ(steps->count("kept:stopped"), 0u);
  // The container waits for the uncancel child too, so the execution stays open until the cancel
  // below ends it.
  EXPECT_FALSE(ended(execution));
  executor->cancel_all();
  finish(execution);
  EXPECT_EQ(steps->count("kept:stopped"), 1u);
}

TEST_F(Runner, DetachedNodeRunsApartFromItsParent) {
  auto execution = run(container(FirstEnd{}, {leaf("quick"), hold("apart", cfg().detach())}));
  finish(execution);  // the parent did not wait, and its stop did not reach the copy
  steps->wait_for("apart");
  // The parent has ended by now, so the one id left belongs to the detached copy.
  EXPECT_EQ(executor->running_ids().size(), 1u) << "the copy is an execution of its own";
  steps->release("apart");
  steps->wait_for("apart:done");
  EXPECT_EQ(steps->count("apart:stopped"), 0u);
}

TEST_F(Runner, DetachedNodeWithoutComboRunsOncePerRepeat) {
  // The root runs once despite the count of 3, and the child has no combo, so only its repeat
  // counts: two detached copies.
  run_to_end(container(Sequence{}, {leaf("d", cfg().repeat(2).detach())}, once()), 3);
  steps->wait_for("d", 2);
  rt::testing::wait_until([&] { return !executor->executing(); });
  EXPECT_EQ(steps->count("d"), 2u);
}

TEST_F(Runner, CancelAllReachesDetachedCopies) {
  // This returns although the hold is still open, because the execution does not wait for its
  // detached copy.
  run_to_end(hold("apart", cfg().detach()));
  steps->wait_for("apart");
  executor->cancel_all();
  steps->wait_for("apart:stopped");
}

// With returns set, a node that finds its channel full is skipped; otherwise it queues. An ec
// containing Less lets it stop a holder of lower priority. The designated initializers must stay
// in the order in which the struct declares its fields.
SemaphoreStruct sem(std::uint64_t limit, std::int32_t priority, std::set<SemaphoreComparison> ec = {},
                    bool returns = false, std::uint64_t channel = 1) {
  return {.channel = channel,
          .returns = returns,
          .ec = std::move(ec),
          .priority = priority,
          .parallel_limit = limit};
}

TEST_F(Runner, FullChannelWithReturnSkipsTheNodeAndTheParentGoesOn) {
  auto holder = run(hold("holder", cfg().semaphore(sem(1, 0))));
  steps->wait_for("holder");
  // The holder keeps the only slot until after this call. If the node queued instead of being
  // skipped, the sequence could not reach "after" and the call would not return.
  run_to_end(container(Sequence{}, {hold("skipped", cfg().semaphore(sem(1, 0, {}, true))), leaf("after")}));
  EXPECT_EQ(steps->count("skipped"), 0u);
  EXPECT_EQ(steps->count("after"), 1u);
  steps->release("holder");
  finish(holder);
}

TEST_F(Runner, WaitingNodeRunsWhenTheHolderEnds) {
  auto holder = run(hold("holder", cfg().semaphore(sem(1, 0))));
  steps->wait_for("holder");
  auto waiter = run(leaf("waited", cfg().semaphore(sem(1, 0))));
  // Without this wait, a count of 0 for "waited" could merely mean that the second execution had
  // not started yet.
  rt::testing::wait_until([&] { return semaphore_counts_waiting() == 1; }, "queued");
  EXPECT_EQ(steps->count("waited"), 0u);
  steps->release("holder");
  finish(waiter);
  EXPECT_EQ(steps->log(), (Strings{"holder", "holder:done", "waited"}));
  finish(holder);
}

TEST_F(Runner, PreemptionStopsTheLowerPriorityHolderAndTakesItsPlace) {
  auto low = run(hold("low", cfg().semaphore(sem(1, 1))));
  steps->wait_for("low");
  // Priority 9 against 1 with Less makes the holder give way. Nothing releases "low", so both
  // executions end only through the preemption, and "low:stopped" comes before "high" because the
  // slot must be free first.
  auto high = run(leaf("high", cfg().semaphore(sem(1, 9, {SemaphoreComparison::Less}))));
  finish(high);
  finish(low);
  EXPECT_EQ(steps->log(), (Strings{"low", "low:stopped", "high"}));
}

// Cancel all also ends nodes waiting for a semaphore, even on a channel nothing will ever release. The
// slot of channel 1 is held outside any execution, so the waiter cannot be admitted instead.
TEST_F(Runner, CancelAllEndsSemaphoreWaits) {
  auto slot = rt::testing::run_task(
      runtime.io(), executionsync::semaphore_enter(executor->semaphores(), sem(1, 0), ControlChannel()));
  ASSERT_TRUE(slot);
  auto queued = run(leaf("queued", cfg().semaphore(sem(1, 0))));
  // A limit of 0 leaves no slot to be given, so only a cancel can end this wait.
  auto zero = run(leaf("zero", cfg().semaphore(sem(0, 0, {}, false, 2))));
  // Both nodes must be queued before the cancel, or the test would not exercise a cancelled wait.
  rt::testing::wait_until([&] { return semaphore_counts_waiting() == 1; }, "queued");
  rt::testing::wait_until(
      [&] { return executionsync::semaphore_counts(executor->semaphores(), 2).waiting == 1; });
  executor->cancel_all();
  finish(queued);
  finish(zero);
  EXPECT_EQ(semaphore_counts_waiting(), 0u);
  // Giving the slot back would admit a waiter left in the queue, and running would then be 1
  // instead of 0.
  slot.reset();
  EXPECT_EQ(executionsync::semaphore_counts(executor->semaphores(), 1).running, 0u) << "nobody was woken";
  EXPECT_TRUE(steps->log().empty());
}

// --- the execution's context ---

// Command steps record their text with the event's "user"; delays count their starts.
class ContextSteps : public StepExecutors {
 public:
  // An entry reads text@user/entry, for example "a@ann/e". A missing field becomes an empty
  // string.
  rt::Task<void> command(const vortiq::records::action::CommandAction& step, const RunContext& run,
                         ControlChannel) override {
    std::lock_guard lock(mutex_);
    seen_.push_back(step.command + "@" + run.payload->value("user", "") + "/" + run.item->value("entry", ""));
    // A bare pointer records which object was seen without sharing ownership. A shared_ptr here
    // would keep the event alive and spoil the checks for its release.
    events_.push_back(run.payload.get());
    co_return;
  }
  // This is a plain function that passes on the task of delay_step, so the start is counted at the
  // call itself and the context is not kept for the length of the delay.
  rt::Task<void> delay(double seconds, const RunContext&, ControlChannel control) override {
    delays_.fetch_add(1);
    return steps::delay_step(seconds, std::move(control));
  }
  // Taking the entries also empties the list, so each case of a table starts from nothing.
  Strings seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  std::size_t delays() const { return delays_.load(); }
  // The event object each command step was handed.
  std::vector<const nlohmann::json*> events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  Strings seen_;
  std::vector<const nlohmann::json*> events_;
  std::atomic<std::size_t> delays_{0};
};

class Context : public ::testing::Test {
 protected:
  Context() {
    Executor::Options options;
    // The runtime is declared last but already exists here, since the constructor's body runs
    // after all members have been built.
    options.io = &runtime.io();
    options.steps = steps;
    executor = Executor::create(std::move(options));
  }
  // Starts the tree on an event and item of its own, which only the execution holds from then on.
  std::future<void> start(Instruction tree, std::uint64_t count, std::weak_ptr<const nlohmann::json>& event,
                          std::weak_ptr<const nlohmann::json>& item) {
    auto shared_event = std::make_shared<const nlohmann::json>(nlohmann::json{{"user", "ann"}});
    auto shared_item = std::make_shared<const nlohmann::json>(nlohmann::json{{"entry", "e"}});
    // The weak pointers are taken before the moves below, which leave the two local shared
    // pointers empty. From then on they tell whether the execution still holds the objects.
    event = shared_event;
    item = shared_item;
    return boost::asio::co_spawn(
        runtime.io(),
        executor->run_execution(std::move(tree), RunContext{std::move(shared_event), std::move(shared_item)},
                                count),
        boost::asio::use_future);
  }

  std::shared_ptr<ContextSteps> steps = std::make_shared<ContextSteps>();
  std::shared_ptr<Executor> executor;
  rt::Runtime runtime{{.worker_threads = 2}};  // last: stops before what its tasks reach goes away
};

// An execution waiting in delays with nothing after them that reads its context has let go of its event
// and item objects; one that has a step or a later run still to come keeps them, and whatever runs after
// its delays still reads them. Cases held in a 600 s delay are looked at there, then cancelled.
TEST_F(Context, AnExecutionLetsGoOfItsEventOnceOnlyDelaysRemain) {
  // In the cases marked true nothing but delays is left to run. Those marked false expect the
  // objects to be kept, for instance because "b" follows the delay or because a second pass will
  // run "a" again.
  const struct {
    const char* name;
    Instruction tree;
    std::uint64_t count;
    std::optional<bool> released;  // in the 600 s delay; none: runs to its end
    Strings seen;
  } cases[] = {
      {"a step, then a delay", container(Sequence{}, {leaf("a"), delay(600)}), 1, true, {"a@ann/e"}},
      {"a step, then delays in a container",
       container(Sequence{}, {leaf("a"), container(Sequence{}, {delay(0), delay(600)})}),
       1,
       true,
       {"a@ann/e"}},
      {"only a delay", container(Sequence{}, {delay(600)}), 1, true, {}},
      {"a step after the delay",
       container(Sequence{}, {leaf("a"), delay(600), leaf("b")}),
       1,
       false,
       {"a@ann/e"}},
      {"a step after the delay, in a container",
       container(Sequence{}, {delay(600), container(Parallel{}, {leaf("b")})}),
       1,
       false,
       {}},
      {"a detached delay",
       container(Sequence{}, {leaf("a"), delay(600, cfg().detach())}),
       1,
       false,
       {"a@ann/e"}},
      {"a root repeated",
       container(Sequence{}, {leaf("a"), delay(600)}, cfg().repeat(2)),
       1,
       false,
       {"a@ann/e"}},
      {"a root run per count", container(Sequence{}, {leaf("a"), delay(600)}), 2, false, {"a@ann/e"}},
      {"a parallel root", container(Parallel{}, {leaf("a"), delay(600)}), 1, false, {"a@ann/e"}},
      {"steps around a delay",
       container(Sequence{}, {leaf("a"), delay(0.001), leaf("b")}),
       1,
       std::nullopt,
       {"a@ann/e", "b@ann/e"}},
      {"a root repeated, run to its end",
       container(Sequence{}, {leaf("a"), delay(0.001)}, cfg().repeat(2)),
       1,
       std::nullopt,
       {"a@ann/e", "a@ann/e"}},
      {"a root run per count, run to its end",
       container(Sequence{}, {delay(0.001), leaf("a")}),
       2,
       std::nullopt,
       {"a@ann/e", "a@ann/e"}},
  };
  for (const auto& c : cases) {
    std::weak_ptr<const nlohmann::json> event, item;
    // The counter is never reset, so each case compares with the value it started from.
    const std::size_t delays = steps->delays();
    auto execution = start(c.tree, c.count, event, item);
    if (c.released) {
      // One more delay than before means the case has reached its first delay. For the nested
      // container that may be delay(0), where the objects must already be gone, as only delays
      // follow.
      rt::testing::wait_until([&] { return steps->delays() > delays; }, c.name);
      EXPECT_EQ(event.expired(), *c.released) << c.name;
      EXPECT_EQ(item.expired(), *c.released) << c.name;
      // Ends the 600 s delay, in a detached copy as well, so that the case can finish now.
      executor->cancel_all();
    }
    if (execution.wait_for(rt::testing::hang_limit) != std::future_status::ready) rt::testing::hung(c.name);
    rt::testing::wait_until([&] { return !executor->executing(); }, "the detached copies");
    EXPECT_EQ(steps->seen(), c.seen) << c.name;
  }
}

// The runs a count makes of one execution, its repeats and its detached copies all read the one event
// object that started it: a widget that must count one gift event once tells them apart by it.
TEST_F(Context, EveryRunOfAnExecutionReadsTheOneEventObjectThatStartedIt) {
  // The runs multiply: a root without a combo runs three times for a count of 3, and a RepeatCombo
  // child runs three times in each, which makes 9. For the detached node, a count of 2 launches
  // two copies.
  const struct {
    const char* name;
    Instruction tree;
    std::uint64_t count;
    std::size_t runs;
  } cases[] = {
      {"a root run per count", container(Sequence{}, {leaf("a")}), 3, 3},
      {"a combo in every run", container(Sequence{}, {leaf("a", cfg().combo(RepeatCombo{}))}), 3, 9},
      {"a repeat", container(Sequence{}, {leaf("a")}, cfg().repeat(2)), 1, 2},
      {"a detached node", container(Sequence{}, {leaf("a", cfg().detach())}), 2, 2},
  };
  for (const auto& c : cases) {
    // The test keeps its own reference, so the object's address cannot be reused while the
    // recorded pointers are compared with it.
    const auto event = std::make_shared<const nlohmann::json>(nlohmann::json{{"user", "ann"}});
    auto execution = boost::asio::co_spawn(
        runtime.io(),
        executor->run_execution(
            c.tree, RunContext{event, std::make_shared<const nlohmann::json>(nlohmann::json::object())},
            c.count),
        boost::asio::use_future);
    if (execution.wait_for(rt::testing::hang_limit) != std::future_status::ready) rt::testing::hung(c.name);
    rt::testing::wait_until([&] { return !executor->executing(); }, "the detached copies");
    (void)steps->seen();
    // The expected list is the same address repeated, so one comparison checks both the number of
    // runs and that none of them was given a copy.
    EXPECT_EQ(steps->events(), std::vector<const nlohmann::json*>(c.runs, event.get())) << c.name;
  }
}

}  // namespace
