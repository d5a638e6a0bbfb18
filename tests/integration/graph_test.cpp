// The dependency graph: registration order, cycles, self edges, missing and optional dependencies,
// re-registration in place and removal.
#include <algorithm>

#include "fixture.hpp"

namespace vortiq::integration::testing {
namespace {

using reg::EdgeKind;
using reg::EdgeView;

// Registers small sets of integrations and checks the edges, the waiting sets and the walks that
// result. A met dependency is a pair of edges, DependsOn one way and RequiredBy the other, while
// an unmet one waits under the missing namespace until that is registered. Edges are sorted before
// comparison where their order is of no interest, whereas the walks are compared as returned,
// because their order is part of the result. Later tests replace and remove records and follow
// what happens to edges, node indexes and shared status.
std::vector<EdgeView> sorted_edges(std::vector<EdgeView> edges) {
  std::sort(edges.begin(), edges.end(), [](const EdgeView& a, const EdgeView& b) {
    return std::tie(a.source, a.target, a.kind) < std::tie(b.source, b.target, b.kind);
  });
  return edges;
}
// Keeps the order of the records, so a comparison also checks the order of a walk.
std::vector<std::string> names(const std::vector<reg::Integration>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.namespace_());
  return out;
}

using Graph = DataFolder;

TEST_F(Graph, ADependencyRegisteredEitherSideLinksBothWays) {
  for (bool dependency_first : {false, true}) {
    // Both passes need an empty graph, or the second would replace the records of the first in
    // place instead of registering them anew.
    registry = reg::IntegrationRegistry::create();
    if (dependency_first) add("b");
    const auto a = add("a", {"b"});
    if (!dependency_first) {
      EXPECT_TRUE(registry->edges().empty());
      // b is not there yet, so the declaration is kept under its name and turned into edges when b
      // arrives.
      EXPECT_EQ(registry->waiting_for("b"), (std::vector<std::string>{"a"}));
      add("b");
    }
    EXPECT_EQ(sorted_edges(registry->edges()),
              (std::vector<EdgeView>{{"a", "b", EdgeKind::DependsOn}, {"b", "a", EdgeKind::RequiredBy}}));
    EXPECT_TRUE(registry->waiting_for("b").empty());
    const auto b = *registry->find_integration("b");
    EXPECT_TRUE(registry->is_required(b));
    EXPECT_FALSE(registry->is_required(a));
    EXPECT_EQ(names(registry->dependencies_of(a)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(names(registry->dependents_of(b)), (std::vector<std::string>{"a"}));
    // The linked set also follows RequiredBy, so it leads from b to a; the dependency walk below
    // follows DependsOn alone and stops at b.
    EXPECT_EQ(names(registry->linked_set(b)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(names(registry->dependency_walk(a)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(names(registry->dependency_walk(b)), (std::vector<std::string>{"b"}));
  }
}

TEST_F(Graph, TwoIntegrationsDependingOnEachOtherHaveBothKindsBothWays) {
  const auto a = add("a", {"b"});
  add("b", {"a"});
  EXPECT_EQ(sorted_edges(registry->edges()), (std::vector<EdgeView>{{"a", "b", EdgeKind::DependsOn},
                                                                    {"a", "b", EdgeKind::RequiredBy},
                                                                    {"b", "a", EdgeKind::DependsOn},
                                                                    {"b", "a", EdgeKind::RequiredBy}}));
  // The walk meets a again through b and must not list it twice or run on.
  EXPECT_EQ(names(registry->dependency_walk(a)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(names(registry->linked_set(a)), (std::vector<std::string>{"a", "b"}));

  // Registering a over itself drops a -> b DependsOn and does not add it back: a -> b RequiredBy is an edge.
  install("a", manifest_text("a", {"b"}));
  registry->rebuild_dependency_graph(load("a"));
  EXPECT_EQ(sorted_edges(registry->edges()), (std::vector<EdgeView>{{"a", "b", EdgeKind::RequiredBy},
                                                                    {"b", "a", EdgeKind::DependsOn},
                                                                    {"b", "a", EdgeKind::RequiredBy}}));
}

// A self edge has no RequiredBy partner, so the integration does not count as required by itself,
// which would otherwise be true for as long as it is registered.
TEST_F(Graph, ASelfDependencyIsOneDependsOnEdgeAndWalksEnd) {
  const auto a = add("a", {"a"});
  EXPECT_EQ(registry->edges(), (std::vector<EdgeView>{{"a", "a", EdgeKind::DependsOn}}));
  EXPECT_FALSE(registry->is_required(a));
  EXPECT_EQ(names(registry->dependency_walk(a)), (std::vector<std::string>{"a"}));
  EXPECT_EQ(names(registry->linked_set(a)), (std::vector<std::string>{"a"}));
}

TEST_F(Graph, OptionalDependenciesNeverLink) {
  const auto b = add("b");
  const auto a = add("a", {}, {"b"});
  EXPECT_TRUE(registry->edges().empty());
  EXPECT_FALSE(registry->is_required(b));
  EXPECT_EQ(names(registry->linked_set(a)), (std::vector<std::string>{"a"}));
  add("c", {}, {"missing"});
  // A missing optional dependency is not kept waiting either, so registering it later adds no
  // edge.
  EXPECT_TRUE(registry->waiting_for("missing").empty());
}

// Node and status must survive a replacement, because a running operation finds its records
// through the one and releases the other.
TEST_F(Graph, ReRegistrationReplacesInPlace) {
  add("d");
  const auto x = add("x", {"d"});
  const auto node = registry->node_of("x");
  // Same declaration: still exactly one edge each way, same node, and the status carries over.
  install("x", manifest_text("x", {"d"}));
  // A separate record until it is registered; registration gives it the old node and the old
  // status, and hands back the record it replaced.
  auto newer = load("x");
  const auto previous = registry->rebuild_dependency_graph(newer);
  ASSERT_TRUE(previous);
  EXPECT_TRUE(previous->same_record(x));
  EXPECT_TRUE(newer.shares_status_with(x));
  EXPECT_EQ(registry->node_of("x"), node);
  EXPECT_EQ(newer.node_index(), node);
  EXPECT_TRUE(registry->find_integration("x")->same_record(newer));
  EXPECT_EQ(sorted_edges(registry->edges()),
            (std::vector<EdgeView>{{"d", "x", EdgeKind::RequiredBy}, {"x", "d", EdgeKind::DependsOn}}));

  // Without the declaration: x -> d goes, d -> x stays until the next reload.
  install("x", manifest_text("x"));
  registry->rebuild_dependency_graph(load("x"));
  EXPECT_EQ(registry->edges(), (std::vector<EdgeView>{{"d", "x", EdgeKind::RequiredBy}}));
  const auto d = *registry->find_integration("d");
  EXPECT_TRUE(registry->is_required(d));
  // With one edge left the link works one way: d still reaches x, but x no longer reaches d.
  EXPECT_EQ(names(registry->linked_set(d)), (std::vector<std::string>{"d", "x"}));
  EXPECT_EQ(names(registry->linked_set(*registry->find_integration("x"))), (std::vector<std::string>{"x"}));
}

TEST_F(Graph, RemovalTakesEdgesAndWaitingSetsAndFreesTheIndex) {
  add("w", {"d"});
  const auto a = add("a", {"b"});
  add("b");
  // Saved before the removal, since the name cannot be looked up afterwards.
  const auto freed = registry->node_of("a");
  EXPECT_FALSE(registry->remove_from_registry("nobody"));
  const auto removed = registry->remove_from_registry("a");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->same_record(a));
  // Removing a takes the edge from b to a as well as its own; w has no edge yet because d is still
  // missing.
  EXPECT_TRUE(registry->edges().empty());
  EXPECT_FALSE(registry->find_integration("a"));
  EXPECT_EQ(add("c").node_index(), freed);  // the freed slot is reused

  // w is only waiting here, so its removal has to clear the waiting set; a leftover name would
  // link d to a record that is gone.
  ASSERT_TRUE(registry->remove_from_registry("w"));
  EXPECT_TRUE(registry->waiting_for("d").empty());
  add("d");  // w declared it but is gone: no edge towards w
  EXPECT_TRUE(registry->edges().empty());
}

TEST_F(Graph, LookupIsByExactBytes) {
  add("Alpha");
  EXPECT_TRUE(registry->find_integration("Alpha"));
  EXPECT_FALSE(registry->find_integration("alpha"));
  EXPECT_FALSE(registry->lookup("alpha"));
  // The lookup says why it failed: no node has this name, which differs from "Alpha" in one
  // letter's case.
  EXPECT_EQ(registry->lookup("alpha").error(), reg::IntegrationRegistry::LookupError::NoNode);
}

// Other results depend on this order, such as the sequence in which a walk visits dependencies: a,
// then c, then b.
TEST_F(Graph, WalksMeetTheNewestEdgeFirst) {
  add("b");
  add("c");
  const auto a = add("a", {"b", "c"});  // set order: b then c, so c's edge is the newest
  EXPECT_EQ(names(registry->dependencies_of(a)), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(names(registry->dependency_walk(a)), (std::vector<std::string>{"a", "c", "b"}));
}

}  // namespace
}  // namespace vortiq::integration::testing
