/*
 * Keeps records and their links in two slot vectors and chains freed slots through next_free. An
 * edge sits in two singly linked lists at once, the outgoing list of its source and the incoming
 * list of its target, with one next index per direction. Adding puts it at the head of both lists
 * and removing takes it out of both, so the two views agree. Nothing here locks, so callers must
 * serialise access.
 */
#include "vortiq/integration/registry/graph.hpp"

#include <utility>

namespace vortiq::integration::registry {

DependencyGraph::Index DependencyGraph::add_node(Integration record) {
  Index i;
  if (free_node_ != none) {
    i = free_node_;
    free_node_ = nodes_[i].next_free;
    nodes_[i] = Node{};
  } else {
    i = static_cast<Index>(nodes_.size());
    nodes_.emplace_back();
  }
  nodes_[i].record.emplace(std::move(record));
  return i;
}

// A freed slot gives null just as an index past the end does. The pointer leads into nodes_, so a
// later add_node can invalidate it when the vector grows.
const Integration* DependencyGraph::node(Index i) const {
  if (i >= nodes_.size() || !nodes_[i].record) return nullptr;
  return &*nodes_[i].record;
}

Integration* DependencyGraph::node(Index i) {
  if (i >= nodes_.size() || !nodes_[i].record) return nullptr;
  return &*nodes_[i].record;
}

void DependencyGraph::replace_node(Index i, Integration record) {
  if (node(i)) nodes_[i].record.emplace(std::move(record));
}

std::optional<Integration> DependencyGraph::remove_node(Index i) {
  if (!node(i)) return std::nullopt;
  // Edges go while the slot still holds the heads of their lists. A self-loop is in both lists,
  // and remove_edge takes it out of both during the first pass.
  for (int direction : {out, in}) {
    while (nodes_[i].first[direction] != none) remove_edge(nodes_[i].first[direction]);
  }
  std::optional<Integration> record = std::move(nodes_[i].record);
  nodes_[i] = Node{};
  nodes_[i].next_free = free_node_;
  free_node_ = i;
  return record;
}

void DependencyGraph::clear() {
  nodes_.clear();
  edges_.clear();
  free_node_ = none;
  free_edge_ = none;
}

DependencyGraph::Index DependencyGraph::add_edge(Index from, Index to, EdgeKind kind) {
  Index e;
  if (free_edge_ != none) {
    e = free_edge_;
    free_edge_ = edges_[e].next_free;
  } else {
    e = static_cast<Index>(edges_.size());
    edges_.emplace_back();
  }
  Edge& edge = edges_[e];
  edge = Edge{};
  edge.used = true;
  edge.kind = kind;
  edge.source = from;
  edge.target = to;
  edge.next[out] = nodes_[from].first[out];
  edge.next[in] = nodes_[to].first[in];
  nodes_[from].first[out] = e;
  nodes_[to].first[in] = e;
  return e;
}

void DependencyGraph::unlink(Index e, int direction) {
  const Index owner = direction == out ? edges_[e].source : edges_[e].target;
  // Points at the index that leads to e, whether list head or an edge's next, so both cases are
  // cut alike. With the list 7, 4, 1 and e = 4, link ends on the next field of edge 7, which
  // becomes 1.
  Index* link = &nodes_[owner].first[direction];
  while (*link != none && *link != e) link = &edges_[*link].next[direction];
  if (*link == e) *link = edges_[e].next[direction];
}

void DependencyGraph::remove_edge(Index e) {
  if (e >= edges_.size() || !edges_[e].used) return;
  unlink(e, out);
  unlink(e, in);
  edges_[e] = Edge{};
  edges_[e].next_free = free_edge_;
  free_edge_ = e;
}

bool DependencyGraph::has_edge(Index from, Index to) const {
  if (!node(from)) return false;
  for (Index e = nodes_[from].first[out]; e != none; e = edges_[e].next[out]) {
    if (edges_[e].target == to) return true;
  }
  return false;
}

std::vector<DependencyGraph::OutEdge> DependencyGraph::outgoing(Index i) const {
  std::vector<OutEdge> result;
  if (!node(i)) return result;
  for (Index e = nodes_[i].first[out]; e != none; e = edges_[e].next[out]) {
    result.push_back({e, edges_[e].target, edges_[e].kind});
  }
  return result;
}

std::vector<DependencyGraph::EdgeData> DependencyGraph::all_edges() const {
  std::vector<EdgeData> result;
  for (const Edge& e : edges_) {
    if (e.used) result.push_back({e.source, e.target, e.kind});
  }
  return result;
}

}  // namespace vortiq::integration::registry
