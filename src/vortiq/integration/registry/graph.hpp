// A directed multigraph with stable indices: removing a node or an edge keeps every other index valid,
// and the most recently freed slot is reused first. Each node keeps singly linked lists of its outgoing
// and incoming edges, newest first, so walks meet the most recently added edge first.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "vortiq/integration/registry/integration.hpp"

namespace vortiq::integration::registry {

enum class EdgeKind : std::uint8_t {
  DependsOn,   // X -> D: X's manifest lists D under "dependencies"
  RequiredBy,  // D -> X: the reverse
};

class DependencyGraph {
 public:
  using Index = std::uint32_t;
  static constexpr Index none = std::numeric_limits<Index>::max();

  Index add_node(Integration record);
  // The record held by an occupied node.
  const Integration* node(Index i) const;
  Integration* node(Index i);
  void replace_node(Index i, Integration record);
  // Frees the node with every edge that starts or ends at it; returns its record.
  std::optional<Integration> remove_node(Index i);
  void clear();

  Index add_edge(Index from, Index to, EdgeKind kind);
  void remove_edge(Index e);
  // Whether some edge of either kind leads from `from` to `to`.
  bool has_edge(Index from, Index to) const;

  struct OutEdge {
    Index edge;
    Index target;
    EdgeKind kind;
  };
  // Outgoing edges in list order (newest first).
  std::vector<OutEdge> outgoing(Index i) const;
  // One past the highest slot ever used (for visited sets).
  Index bound() const { return static_cast<Index>(nodes_.size()); }

  struct EdgeData {
    Index source;
    Index target;
    EdgeKind kind;
  };
  std::vector<EdgeData> all_edges() const;

 private:
  static constexpr int out = 0, in = 1;
  struct Node {
    std::optional<Integration> record;
    std::array<Index, 2> first{none, none};
    Index next_free = none;
  };
  struct Edge {
    bool used = false;
    EdgeKind kind = EdgeKind::DependsOn;
    Index source = none, target = none;
    std::array<Index, 2> next{none, none};
    Index next_free = none;
  };
  void unlink(Index e, int direction);

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  Index free_node_ = none;
  Index free_edge_ = none;
};

}  // namespace vortiq::integration::registry
