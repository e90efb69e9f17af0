/*
 * Implements the MappedGraph members that do more than read a single record: finding an edge's
 * source by binary search over first_out, looking up an edge between two nodes or an in-edge by
 * its source's OSM id, and marking the nodes that turn restrictions pass through. It also holds
 * one fact about in-edge sources that is worked out once and then cached. The constructor takes
 * sections that have already been settled. mark_restricted_nodes must run after the restriction
 * lists are set, so that its per-node flags match them.
 */
#include "ventaro_routing/graph.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ventaro_routing::graph {

MappedGraph::MappedGraph(MappedFile file, std::uint32_t version, std::uint32_t node_count,
                         std::uint32_t edge_count, const Layout& layout, const GridGeometry& grid,
                         std::uint32_t long_length_count, ReverseCsr reverse, MainComponent main_component)
    : file_(std::move(file)),
      bytes_(file_.bytes()),
      version_(version),
      node_count_(node_count),
      edge_count_(edge_count),
      layout_(layout),
      grid_(grid),
      long_length_count_(long_length_count),
      reverse_(std::move(reverse)),
      main_component_(std::move(main_component)) {}

// Finds the last node whose first_out is at most `index`; because first_out never decreases, that
// node owns the edge. The midpoint rounds up so that low = mid always moves forward. For first_out
// [0, 2, 2, 5] and index 3, mid 2 gives 2 <= 3 so low = 2, then mid 3 gives 5 > 3 so high = 2, and
// the answer is node 2, skipping empty node 1.
std::uint32_t MappedGraph::edge_source(std::uint32_t index) const {
  // With zero or one node, every edge is reported as node 0's, and the guard keeps node_count_ - 1
  // from wrapping.
  if (node_count_ <= 1) return 0;
  std::uint32_t low = 0;
  std::uint32_t high = node_count_ - 1;
  while (low < high) {
    const std::uint32_t mid = low + (high - low + 1) / 2;
    if (first_out(mid) <= index) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  return low;
}

// Each flag vector is filled only when its list is non-empty, so an empty list leaves its vector
// as it was.
void MappedGraph::mark_restricted_nodes() {
  if (!restriction_pairs_.empty()) {
    pair_nodes_.assign(node_count_, false);
    // The flagged node is the target of the pair's incoming edge, the node where the turn is made.
    for (const auto& [in_edge, out_edge] : restriction_pairs_)
      pair_nodes_[search_edge(in_edge).target] = true;
  }
  if (!restriction_triples_.empty()) {
    absl::flat_hash_set<std::int64_t> vias;
    // Collecting the via ids into a set lets each node be checked with one lookup instead of a
    // scan over every triple.
    for (const RestrictionTriple& triple : restriction_triples_) vias.insert(triple[1]);
    triple_via_nodes_.assign(node_count_, false);
    for (std::uint32_t node = 0; node < node_count_; ++node)
      triple_via_nodes_[node] = vias.contains(osm_id(node));
  }
}

// Scans `from`'s out-edges and compares the target, which is the leading field of each edge
// record; with parallel edges, the first match in range order is returned.
std::optional<std::uint32_t> MappedGraph::find_edge(std::uint32_t from, std::uint32_t to) const {
  const std::byte* edges = bytes_.data() + layout_.edges_at;
  for (const std::uint32_t index : out_edge_range(from)) {
    if (read_le<std::uint32_t>(edges + std::uint64_t{index} * layout_.edge_record_size) == to) return index;
  }
  return std::nullopt;
}

std::optional<EdgeView> MappedGraph::edge_between(std::uint32_t from, std::uint32_t to) const {
  // Out-of-range nodes give no edge rather than an index past the node list.
  if (from >= node_count_ || to >= node_count_) return std::nullopt;
  const auto index = find_edge(from, to);
  if (!index) return std::nullopt;
  return edge(*index);
}

// Tells whether, for every node, the OSM ids of its in-edge sources are all different. It is
// computed on the first call under call_once and cached. A node with a repeated id ends the scan
// early and leaves the flag false.
bool MappedGraph::in_edge_sources_have_distinct_osm_ids() const {
  std::call_once(lazy_facts_->distinct_in_sources_once, [this] {
    std::vector<std::int64_t> sources;
    for (std::uint32_t node = 0; node < node_count_; ++node) {
      sources.clear();
      for (const InEdge in : reverse_.in_edges(node)) sources.push_back(osm_id(in.source));
      std::ranges::sort(sources);
      if (std::ranges::adjacent_find(sources) != sources.end()) return;
    }
    lazy_facts_->distinct_in_sources = true;
  });
  return lazy_facts_->distinct_in_sources;
}

// Returns the first in-edge whose source has this OSM id; if several sources share the id, the
// later ones are never reached.
std::optional<std::uint32_t> MappedGraph::incoming_edge_idx_from_source_osm(
    std::uint32_t node, std::int64_t source_osm_id) const {
  for (const InEdge in : in_edges(node)) {
    if (osm_id(in.source) == source_osm_id) return in.edge;
  }
  return std::nullopt;
}

std::optional<std::string_view> MappedGraph::node_exit_ref_label_utf8(std::uint32_t node) const {
  // Only from version 7 is the node record 20 bytes long and able to hold the label index read at
  // offset 16.
  if (version_ < 7) return std::nullopt;
  return lookup_label(bytes_, exit_ref_pool_, read_le<std::uint32_t>(node_record(node) + 16));
}

void MappedGraph::node_index_out_of_range(std::uint32_t node) const {
  // A caller bug, not a data fault: stop as loudly as a failed assertion.
  fmt::print(stderr, "fatal: node index {} out of range: the graph has {} nodes\n", node, node_count_);
  std::abort();
}

}  // namespace ventaro_routing::graph
