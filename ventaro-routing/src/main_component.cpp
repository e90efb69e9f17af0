/*
 * Finds the strongly connected component that holds the best-connected node, and flags its
 * members. The code picks the node with the most out-edges and runs a breadth-first search from it
 * along forward edges, which are read in place from the mapped node and edge records. It then runs
 * a second search along the reverse CSR's in-edges. A node belongs to the component only when both
 * searches reach it. One queue vector is reused by both searches, and the sizes and time are
 * logged.
 */
#include "ventaro_routing/main_component.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/log.hpp"

namespace ventaro_routing::graph {
namespace {

// Out-edge ranges read in place from the node records.
class ForwardEdges {
 public:
  ForwardEdges(std::span<const std::byte> file, std::uint64_t edges_at, std::uint32_t node_count,
               std::uint32_t edge_count, std::uint64_t node_record_size, std::uint64_t edge_record_size)
      : file_(file.data()),
        edges_(file.data() + edges_at),
        node_count_(node_count),
        edge_count_(edge_count),
        node_record_size_(node_record_size),
        edge_record_size_(edge_record_size) {}

  // A node's out-edges are [first_out(node), first_out(node + 1)). The index is read at byte 8 of
  // the node's record, and records start 64 bytes into the file. For node == node_count the result
  // is edge_count, so the last node's range ends at the edge count.
  [[nodiscard]] std::uint32_t first_out(std::uint32_t node) const {
    return node < node_count_
               ? read_le<std::uint32_t>(file_ + 64 + std::uint64_t{node} * node_record_size_ + 8)
               : edge_count_;
  }
  // The edge index must be below edge_count, because there is no bounds check here. The target is
  // the first four bytes of the edge record.
  [[nodiscard]] std::uint32_t target(std::uint32_t edge) const {
    return read_le<std::uint32_t>(edges_ + std::uint64_t{edge} * edge_record_size_);
  }

 private:
  const std::byte* file_;
  const std::byte* edges_;
  std::uint32_t node_count_;
  std::uint32_t edge_count_;
  std::uint64_t node_record_size_;
  std::uint64_t edge_record_size_;
};

// The node with the largest out-degree; the higher index wins a tie.
std::uint32_t best_connected_node(const ForwardEdges& forward, std::uint32_t node_count) {
  std::uint32_t best = 0;
  std::uint32_t best_degree = 0;
  for (std::uint32_t node = 0; node < node_count; ++node) {
    // For example, with three nodes whose first_out values are 0, 3 and 3, and an edge_count of 7,
    // the degrees are 3, 0 and 4. The `>=` hands ties to the later node, so when every degree is
    // zero, the last node wins.
    const std::uint32_t degree = forward.first_out(node + 1) - forward.first_out(node);
    if (degree >= best_degree) {
      best = node;
      best_degree = degree;
    }
  }
  return best;
}

// Breadth-first search from `start`; `for_each_neighbour(node, visit)` calls visit on
// every neighbour. Marks what it reaches and returns how many nodes that is.
template <class Neighbours>
std::uint32_t mark_reachable(std::uint32_t start, std::vector<std::uint8_t>& marked,
                             std::vector<std::uint32_t>& queue, Neighbours&& for_each_neighbour) {
  // The queue is cleared rather than recreated, so the backward search keeps the capacity that the
  // forward search used.
  queue.clear();
  // The start node is marked before anything else, so it counts even when it has no edges, and the
  // result is at least 1.
  marked[start] = 1;
  queue.push_back(start);
  // An index walks the queue while it grows. Each node is pushed only when first marked, so the
  // queue ends up holding each reached node exactly once, and its size is the count.
  for (std::size_t head = 0; head < queue.size(); ++head) {
    for_each_neighbour(queue[head], [&](std::uint32_t next) {
      if (marked[next] == 0) {
        marked[next] = 1;
        queue.push_back(next);
      }
    });
  }
  return static_cast<std::uint32_t>(queue.size());
}

}  // namespace

MainComponent::Owned compute_main_component_from_mmap(std::span<const std::byte> file, std::uint64_t edges_at,
                                                      std::uint32_t node_count, std::uint32_t edge_count,
                                                      std::uint64_t node_record_size,
                                                      std::uint64_t edge_record_size,
                                                      const ReverseCsr& reverse) {
  log::info(kLogTarget, "Computing main strongly connected component...");
  const auto started = std::chrono::steady_clock::now();

  MainComponent::Owned component;
  // Every flag starts as false, so nodes outside the component stay false. With zero nodes, the
  // vector is empty.
  component.flags.assign(node_count, false);
  std::uint32_t fwd_reach = 0;
  std::uint32_t bwd_reach = 0;
  std::uint32_t size = 0;
  // Without nodes there is no start node: the component is empty.
  if (node_count > 0) {
    const ForwardEdges forward(file, edges_at, node_count, edge_count, node_record_size, edge_record_size);
    const std::uint32_t start = best_connected_node(forward, node_count);
    std::vector<std::uint32_t> queue;
    // Each node enters a queue at most once, so reserving node_count entries avoids reallocation.
    queue.reserve(node_count);

    std::vector<std::uint8_t> reached_forward(node_count, 0);
    fwd_reach = mark_reachable(start, reached_forward, queue, [&](std::uint32_t node, auto&& visit) {
      const std::uint32_t last = forward.first_out(node + 1);
      for (std::uint32_t edge = forward.first_out(node); edge < last; ++edge) visit(forward.target(edge));
    });
    std::vector<std::uint8_t> reached_backward(node_count, 0);
    // Following in-edges to their sources marks every node from which the start node can be
    // reached.
    bwd_reach = mark_reachable(start, reached_backward, queue, [&](std::uint32_t node, auto&& visit) {
      for (const InEdge in : reverse.in_edges(node)) visit(in.source);
    });

    for (std::uint32_t node = 0; node < node_count; ++node) {
      // The start node reaches this node and this node reaches the start node, so both lie in one
      // strongly connected component.
      if (reached_forward[node] != 0 && reached_backward[node] != 0) {
        component.flags[node] = true;
        ++size;
      }
    }
  }

  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  log::info(kLogTarget, "Main SCC: {} nodes ({:.1f}%), fwd-reach={}, bwd-reach={}, computed in {:.1f}ms",
            size, percent_of_nodes(size, node_count), fwd_reach, bwd_reach, elapsed.count());
  return component;
}

}  // namespace ventaro_routing::graph
