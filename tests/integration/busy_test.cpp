// Busy states: the admission table, marking a linked set, release orders with shared libraries and nested
// operations, the text and JSON forms, the owners' progress and message events, and the deployed flag.
#include "vortiq/integration/registry/busy.hpp"
#include "fixture.hpp"
#include "output_capture.hpp"

#include <atomic>
#include <thread>

namespace vortiq::integration::testing {
namespace {

namespace rec = records::integration;
using reg::BusyOperation;
using Kind = reg::BusyOperation::Kind;
using Uuid = vortiq::json::Uuid;

// Drives the busy-state code from the admission decision to the release and checks what the
// outside sees: the states, the refusal texts and the events a fake page receives. An operation
// marks a set of linked integrations through an execution handle, and the release runs when the
// last reference to that handle goes, so the tests steer the order of events by resetting handles.
// A child handle keeps its parent alive and carries the same id, which is how nested operations
// are recognised. The two fixed ids let the admission and text tests tell one operation's id from
// another's.
const Uuid I = *Uuid::parse("11111111-1111-4111-8111-111111111111");
const Uuid J = *Uuid::parse("22222222-2222-4222-8222-222222222222");

TEST(Admission, FollowsTheTable) {
  struct Case {
    rec::BusyState current;
    BusyOperation operation;
    // Whether the asking handle has a parent operation; an equal id alone is not enough to pass a
    // Deploying state.
    bool parent;
    bool admitted;
  };
  // An exclusive state such as Deploying gives way only to the same id under a parent, whatever
  // namespace it names. An Executing state takes another Execute when neither the namespace nor
  // the id is in its set. It takes a Deploy when the set is empty or holds just the operation's
  // own pair: {("x", I)} passes, while {("x", I), ("y", J)} is refused even under a parent,
  // because J's run would be overwritten.
  const Case cases[] = {
      {rec::Standby{}, {Kind::Execute, "x"}, false, true},
      {rec::Standby{}, {Kind::Uninstall, "x"}, false, true},
      {rec::Deploying{{I, "y"}}, {Kind::Deploy, "x"}, true, true},  // same id under a parent
      {rec::Updating{{I, "y"}}, {Kind::Execute, "x"}, true, true},
      {rec::Deploying{{I, "y"}}, {Kind::Deploy, "x"}, false, false},       // same id, no parent operation
      {rec::Uninstalling{{J, "x"}}, {Kind::Uninstall, "x"}, true, false},  // another id
      {rec::Executing{}, {Kind::Execute, "x"}, false, true},
      {rec::Executing{}, {Kind::Deploy, "x"}, false, true},
      {rec::Executing{{{"y", J}}}, {Kind::Execute, "x"}, false, true},
      {rec::Executing{{{"x", J}}}, {Kind::Execute, "x"}, false, false},  // that namespace already runs
      {rec::Executing{{{"y", I}}}, {Kind::Execute, "x"}, false, false},  // that id already runs
      {rec::Executing{{{"x", I}}}, {Kind::Deploy, "x"}, false, true},    // only its own pair
      {rec::Executing{{{"x", I}, {"y", J}}}, {Kind::Deploy, "x"}, true, false},
      {rec::Executing{{{"x", J}}}, {Kind::Update, "x"}, false, false},
  };
  // Counted from zero for the failure text: "case 4" is the Deploying row without a parent
  // operation.
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(reg::integration_admission_test(I, c.current, c.operation, c.parent), c.admitted)
        << "case " << n;
    ++n;
  }
}

// The text ends up in the refusal message, so its punctuation is pinned. Quotes and backslashes in
// a namespace are escaped: a"b\c is shown as "a\"b\\c".
TEST(BusyText, TheFormsOfTheRefusalMessage) {
  EXPECT_EQ(reg::busy_state_text(rec::Standby{}), "Standby");
  EXPECT_EQ(reg::busy_state_text(rec::Deploying{{I, "a\"b\\c"}}),
            "Deploying(11111111-1111-4111-8111-111111111111, \"a\\\"b\\\\c\")");
  EXPECT_EQ(reg::busy_state_text(rec::Uninstalling{{J, "x"}}),
            "Uninstalling(22222222-2222-4222-8222-222222222222, \"x\")");
  EXPECT_EQ(reg::busy_state_text(rec::Executing{}), "Executing({})");
  // The pairs sit in an ordered set, so x is listed before y however they were inserted.
  EXPECT_EQ(reg::busy_state_text(rec::Executing{{{"x", I}, {"y", J}}}),
            "Executing({(\"x\", 11111111-1111-4111-8111-111111111111), "
            "(\"y\", 22222222-2222-4222-8222-222222222222)})");
}

TEST(ExecutionIds, FreshOnesDifferAndChildrenShareTheirParents) {
  const auto a = reg::acquire_execution_id();
  const auto b = reg::acquire_execution_id();
  EXPECT_NE(a->id(), b->id());
  // The high half of byte 6 holds the UUID version, and 4 marks a randomly generated id.
  EXPECT_EQ(a->id().bytes()[6] >> 4, 4);
  // The child takes the parent's id instead of a fresh one; together with the parent link this
  // lets admission pass a nested operation over its parent's state.
  const auto child = reg::acquire_execution_id(a);
  EXPECT_EQ(child->id(), a->id());
  EXPECT_EQ(child->parent(), a);
  // A handle has no operation until a marking succeeds, so later tests use an empty operation() as
  // proof that a refusal left the handle untouched.
  EXPECT_FALSE(child->operation());
}

// Because x and y share l, marking any one of the three reaches the other two: from x the links
// lead to l and from there to y. The tests read the state through the members l, x and y, which
// show what the registry changed.
class Busy : public DataFolder {
 protected:
  // x and y both depend on the library l.
  Busy() {
    l = add("l");
    x = add("x", {"l"});
    y = add("y", {"l"});
    // Listening starts after the registrations, so the event counts in the tests begin with the
    // first marking.
    for (const char* ns : {"l", "x", "y"}) listen(status_event(ns));
  }
  static std::string status_event(std::string_view ns) {
    return "c::integration::busy::" + std::string(ns) + "::post";
  }

  // Marks everything linked to `on` for an operation named after it. The result is the set of
  // marked namespaces, or the refusal text. The record must be registered first, since its node
  // index is dereferenced without a check.
  expected<reg::NamespaceSet, std::string> mark(reg::ExecutionHandle& handle, Kind kind,
                                                const reg::Integration& on) {
    return registry->set_busy_state_in_graph(handle, {kind, on.namespace_()}, *on.node_index());
  }
  static rec::Executing executing(std::set<std::pair<std::string, Uuid>> pairs) { return {std::move(pairs)}; }
  // Compares through the JSON text with the deployed flag left empty on both sides, so a
  // difference in that flag cannot fail a check on the busy state.
  static bool is(const reg::Integration& r, const rec::BusyState& s) {
    return rec::integration_status_to_json_text({r.read_busy_state(), {}}) ==
           rec::integration_status_to_json_text({s, {}});
  }

  // These start from an empty manifest and are replaced in the constructor by the registered
  // records.
  reg::Integration l{rec::Manifest{}, json::object(), {}};
  reg::Integration x{rec::Manifest{}, json::object(), {}};
  reg::Integration y{rec::Manifest{}, json::object(), {}};
};

// Both runs write their pair into all three records, and a release must take out its own pair
// alone. The second pass reuses the same records, which works because the first one ends with them
// back in Standby.
TEST_F(Busy, TwoExecutionsShareTheLibraryAndEndInEitherOrder) {
  for (bool x_ends_first : {true, false}) {
    auto hx = reg::acquire_execution_id();
    auto hy = reg::acquire_execution_id();
    ASSERT_TRUE(mark(*hx, Kind::Execute, x));
    const auto marked = mark(*hy, Kind::Execute, y);
    ASSERT_TRUE(marked);
    // The operation was on y, yet the result names the whole linked set that was marked.
    EXPECT_EQ(*marked, (reg::NamespaceSet{"l", "x", "y"}));
    const auto both = executing({{"x", hx->id()}, {"y", hy->id()}});
    for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, both)) << r->namespace_();

    // A reference to the handle itself, so resetting it drops the last reference and releases. The
    // later reset of the same handle then finds it empty and does nothing.
    auto& first = x_ends_first ? hx : hy;
    const auto rest = x_ends_first ? executing({{"y", hy->id()}}) : executing({{"x", hx->id()}});
    first.reset();
    for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rest)) << r->namespace_();
    hx.reset();
    hy.reset();
    for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rec::Standby{})) << r->namespace_();
  }
}

// The check has to cover the whole set before anything is written; a refusal halfway would
// otherwise leave some records marked with no operation to release them.
TEST_F(Busy, RefusalsChangeNothingAndNameTheRefusingState) {
  auto hy = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*hy, Kind::Execute, y));
  const auto before = events(status_event("x")).size();

  auto again = reg::acquire_execution_id();
  // y's own namespace is already in the Executing set, so a second Execute of y is refused even
  // though its id is new.
  const auto twice = mark(*again, Kind::Execute, y);
  ASSERT_FALSE(twice);
  // The literal pins the exact wording, while the check further down builds the same message from
  // kRefusedBecauseOf.
  EXPECT_EQ(twice.error(),
            "Não é possivel proseguir por causa de Executing({(\"y\", " + hy->id().to_string() + ")})");

  auto deploy = reg::acquire_execution_id();
  const auto refused = mark(*deploy, Kind::Deploy, x);  // refused at x itself, which y's run holds
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            std::string(reg::kRefusedBecauseOf) + reg::busy_state_text(executing({{"y", hy->id()}})));
  EXPECT_FALSE(deploy->operation());
  deploy.reset();  // nothing marked, nothing released
  again.reset();
  // Counted after both refused handles are gone, so an event sent by the refusal or by a wrong
  // release would show here.
  EXPECT_EQ(events(status_event("x")).size(), before);
  EXPECT_TRUE(is(x, executing({{"y", hy->id()}})));
}

// The Deploy replaces the Executing state for a while, and its release must bring back the
// previous state rather than Standby.
TEST_F(Busy, ADeployInsideAnExecuteGivesTheExecuteBack) {
  auto execute = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*execute, Kind::Execute, x));
  {
    auto deploy = reg::acquire_execution_id(execute);
    // Admitted because the Executing set holds just this chain's pair, x with the shared id. If y
    // were running as well, the Deploy would be refused.
    ASSERT_TRUE(mark(*deploy, Kind::Deploy, x));
    for (const auto* r : {&l, &x, &y})
      EXPECT_TRUE(is(*r, rec::Deploying{{execute->id(), "x"}})) << r->namespace_();
  }
  for (const auto* r : {&l, &x, &y})
    EXPECT_TRUE(is(*r, executing({{"x", execute->id()}}))) << r->namespace_();
  execute.reset();
  for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rec::Standby{})) << r->namespace_();
}

// Two markings are stacked here: Updating for x, then Uninstalling for l over it. They have to
// come off in reverse order, even though the test lets go of the parent first.
TEST_F(Busy, AChildOutlivingItsParentReleasesBeforeTheParentDoes) {
  auto update = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*update, Kind::Update, x));
  auto uninstall = reg::acquire_execution_id(update);
  // Started on l, not x: the namespace may differ from the parent's, since the shared id and the
  // parent link decide.
  ASSERT_TRUE(mark(*uninstall, Kind::Uninstall, l));
  update.reset();  // the child holds it: nothing released yet
  EXPECT_TRUE(is(x, rec::Uninstalling{{uninstall->id(), "l"}}));
  uninstall.reset();  // the child gives the update's state back, then the update releases
  for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rec::Standby{})) << r->namespace_();
}

// The release looks for its own pair in the set and must not assume that the set is still the one
// it wrote. Here it finds ("q", J), leaves it alone and still sends the status.
TEST_F(Busy, AReleasedPairThatIsMissingLeavesTheSetAndStillSends) {
  auto h = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*h, Kind::Execute, x));
  // Another writer replaced x's state meanwhile.
  x.status().send_modify([&](rec::IntegrationStatus& s) { s.busy = executing({{"q", J}}); });
  // Read after the outside write, so an event caused by that write is not counted as the
  // release's.
  const auto before = events(status_event("x")).size();
  h.reset();
  EXPECT_TRUE(is(x, executing({{"q", J}})));
  EXPECT_EQ(events(status_event("x")).size(), before + 1);
}

TEST_F(Busy, ARemovedNamespaceIsSkippedOnRelease) {
  auto h = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*h, Kind::Deploy, x));
  // Built while the handle still exists, because the id cannot be read from it after the reset.
  const auto deploying = rec::Deploying{{h->id(), "x"}};
  ASSERT_TRUE(registry->remove_from_registry("y"));
  h.reset();
  EXPECT_TRUE(is(x, rec::Standby{}));
  // The member still refers to the removed record, which therefore shows the last state it was
  // given.
  EXPECT_TRUE(is(y, deploying));  // out of the registry: nothing reaches it any more
}

// A reload while an operation runs keeps the records it marked, their nodes and busy states: another
// operation on them is still refused, and the release puts them back in Standby.
TEST_F(Busy, AReloadKeepsTheRecordsNodesAndBusyStatesOfARunningOperation) {
  auto h = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*h, Kind::Deploy, x));
  // Typed as BusyState so that the same value serves both the comparisons and the expected refusal
  // text after h is gone.
  const rec::BusyState deploying = rec::Deploying{{h->id(), "x"}};
  ASSERT_TRUE(reg::load_installed_integrations(*registry));
  for (const auto* before : {&l, &x, &y}) {
    const auto after = registry->find_integration(before->namespace_());
    ASSERT_TRUE(after) << before->namespace_();
    // Same record, not just an equal one: a fresh record would start in Standby and let a second
    // operation in while the first still runs.
    EXPECT_TRUE(after->same_record(*before)) << before->namespace_();
    EXPECT_EQ(after->node_index(), before->node_index()) << before->namespace_();
    EXPECT_TRUE(is(*after, deploying)) << before->namespace_();
  }
  auto other = reg::acquire_execution_id();
  const auto refused = mark(*other, Kind::Uninstall, *registry->find_integration("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Não é possivel proseguir por causa de " + reg::busy_state_text(deploying));
  h.reset();
  for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rec::Standby{})) << r->namespace_();
  // The handle that was refused before is used again, which shows that a refusal does not use it
  // up.
  ASSERT_TRUE(mark(*other, Kind::Uninstall, *registry->find_integration("x")));
  EXPECT_TRUE(is(x, rec::Uninstalling{{other->id(), "x"}}));
}

TEST_F(Busy, AVacantNodeFailsTheMarking) {
  // Taken before the removal, as the index is what the marking is given and the test needs one
  // whose slot is now empty.
  const auto node = *y.node_index();
  ASSERT_TRUE(registry->remove_from_registry("y"));
  auto h = reg::acquire_execution_id();
  const auto marked = registry->set_busy_state_in_graph(*h, {Kind::Execute, "y"}, node);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error(), "uma integraçao nao encontrada");
  // An index far beyond the nodes in use must fail in the same way as an empty slot, not read out
  // of range.
  EXPECT_FALSE(registry->set_busy_state_in_graph(*h, {Kind::Execute, "y"}, 999));
  EXPECT_FALSE(h->operation());
}

// Raw texts are compared because parsing would lose the member order. "busy" comes before
// "deployed", Standby has no "c" member, and a flag that has not been worked out is null rather
// than false.
TEST_F(Busy, StatusEventsKeepTheirMemberOrders) {
  auto h = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*h, Kind::Deploy, x));
  // Copied out before the reset, since the first expected text needs the id after the handle is
  // gone.
  const auto deploy_id = h->id().to_string();
  h.reset();
  auto e = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*e, Kind::Execute, x));
  const auto raw = raw_payloads(status_event("x"));
  // Mark, release and mark again give one event apiece; e is still held, so its release is not
  // among them.
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], R"({"busy":{"t":"Deploying","c":[")" + deploy_id + R"(","x"]},"deployed":null})");
  EXPECT_EQ(raw[1], R"({"busy":{"t":"Standby"},"deployed":null})");
  EXPECT_EQ(raw[2],
            R"({"busy":{"t":"Executing","c":[["x",")" + e->id().to_string() + R"("]]},"deployed":null})");
}

// An owner is a namespace named in the busy state, not the record that reports. Here l does the
// work while its state names x and y, so the events go to those two and l itself gets none.
TEST_F(Busy, ProgressAndMessagesGoToEveryOwner) {
  for (const char* ns : {"x", "y", "l"}) {
    listen("integration::" + std::string(ns) + "::busy-progress");
    listen("integration::" + std::string(ns) + "::busy-message");
  }
  ::vortiq::testing::capture_stdout();
  reg::emit_busy_progress(l, 50);       // Standby: nothing sent
  reg::emit_busy_message(l, "parado");  // ... but printed
  auto hx = reg::acquire_execution_id();
  auto hy = reg::acquire_execution_id();
  ASSERT_TRUE(mark(*hx, Kind::Execute, x));
  ASSERT_TRUE(mark(*hy, Kind::Execute, y));
  reg::emit_busy_progress(l, -1);
  reg::emit_busy_message(l, "baixando");
  reg::emit_busy_message(l, std::nullopt);  // clears, prints nothing
  // The line is printed once per message, not once per owner, and also when the integration is in
  // Standby.
  EXPECT_EQ(::vortiq::testing::captured_stdout(), "l: parado\nl: baixando\n");
  EXPECT_TRUE(events("integration::l::busy-progress").empty());
  for (const char* owner : {"x", "y"}) {
    const auto progress = events("integration::" + std::string(owner) + "::busy-progress");
    ASSERT_EQ(progress.size(), 1u) << owner;
    EXPECT_EQ(progress[0].payload, -1);
    const auto messages = events("integration::" + std::string(owner) + "::busy-message");
    ASSERT_EQ(messages.size(), 2u) << owner;
    EXPECT_EQ(messages[0].payload, "baixando");
    // An empty message arrives as JSON null, which tells the page to clear the text; it still
    // counts as a delivery.
    EXPECT_EQ(messages[1].payload, nullptr);
  }
}

TEST_F(Busy, DeployedFlagIsWorkedOutFromTheDependencies) {
  // l is not deployed, so x is not either, whatever its own record says; each status goes out once.
  x.set_deploy_config({std::nullopt, {}, true});
  EXPECT_FALSE(registry->refresh_deployed(x));
  // Compared with false, not merely tested: an empty flag would mean that the walk never reached
  // l.
  EXPECT_EQ(l.read_status().deployed, false);
  EXPECT_EQ(x.read_status().deployed, false);
  EXPECT_EQ(events(status_event("l")).size(), 1u);
  EXPECT_EQ(events(status_event("x")).size(), 1u);
  // A false flag is worked out again: l deployed now, so x is too.
  l.set_deploy_config({std::nullopt, {}, true});
  EXPECT_TRUE(registry->refresh_deployed(x));
  EXPECT_EQ(x.read_status().deployed, true);
  // Taken just before the repeated call, so the equality below shows that an already true flag
  // sends nothing.
  const auto sent = events(status_event("x")).size();
  EXPECT_TRUE(registry->refresh_deployed(x));  // true ends at once
  EXPECT_EQ(events(status_event("x")).size(), sent);

  // A new package of l: l and every integration that depends on it report false, each once.
  y.status().send_modify([](rec::IntegrationStatus& s) { s.deployed = false; });
  // y was set to false by hand just above; the count is read after that so the write's own event
  // does not disturb the comparison.
  const auto y_before = events(status_event("y")).size();
  registry->mark_undeployed_with_dependents(l);
  EXPECT_EQ(l.read_status().deployed, false);
  EXPECT_EQ(x.read_status().deployed, false);
  EXPECT_EQ(events(status_event("y")).size(), y_before);  // already false: not gone through
}

// Six threads mark overlapping sets with nested operations; whichever are admitted, the records
// must end in Standby. A release that restored a stale state would leave a pair or an exclusive
// state behind.
TEST_F(Busy, ConcurrentOperationsAlwaysGiveEverythingBack) {
  std::vector<std::thread> threads;
  std::atomic<int> admitted{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      // Threads 0 and 3 work on x, 1 and 4 on y, 2 and 5 on l. Odd threads Execute and even ones
      // Update, so x, for example, gets an Update from thread 0 and an Execute from thread 3.
      const auto& on = t % 3 == 0 ? x : t % 3 == 1 ? y : l;
      for (int i = 0; i < 300; ++i) {
        auto outer = reg::acquire_execution_id();
        // A refused handle goes out of scope here with nothing marked, so it has nothing to give
        // back.
        if (!mark(*outer, t % 2 ? Kind::Execute : Kind::Update, on)) continue;
        ++admitted;
        // Whether the nested Deploy is admitted or refused, this handle keeps the outer one alive
        // until the end of the loop body.
        auto inner = reg::acquire_execution_id(outer);
        (void)mark(*inner, Kind::Deploy, on);  // under its parent: admitted unless another run shares the set
        outer.reset();                         // the child holds it; both are released with the child
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Without this the final check could pass with no marking ever made.
  EXPECT_GT(admitted.load(), 0);
  for (const auto* r : {&l, &x, &y}) EXPECT_TRUE(is(*r, rec::Standby{})) << r->namespace_();
}

using Cycles = DataFolder;

// Working out a flag goes through the dependencies, so a cycle must end when it meets an
// integration already visited. A self dependency must not count as an undeployed one.
TEST_F(Cycles, DeployedFlagsEndOnCyclesAndSelfDependencies) {
  const auto self = add("self", {"self"});
  self.set_deploy_config({std::nullopt, {}, true});
  EXPECT_TRUE(registry->refresh_deployed(self));

  const auto a = add("a", {"b"});
  const auto b = add("b", {"a"});
  a.set_deploy_config({std::nullopt, {}, true});
  b.set_deploy_config({std::nullopt, {}, true});
  EXPECT_TRUE(registry->refresh_deployed(a));
  // Asking for a alone also settles b, because b is on the way.
  EXPECT_EQ(b.read_status().deployed, true);
  // b's config now says not deployed, so the last call cannot report a as deployed through it.
  b.set_deploy_config({std::nullopt, {}, false});
  registry->mark_undeployed_with_dependents(a);  // a -> b -> a: ends where it began
  EXPECT_EQ(a.read_status().deployed, false);
  EXPECT_EQ(b.read_status().deployed, false);
  EXPECT_FALSE(registry->refresh_deployed(a));
}

}  // namespace
}  // namespace vortiq::integration::testing
