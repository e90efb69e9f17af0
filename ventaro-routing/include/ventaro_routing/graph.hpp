#pragma once

// The road graph: one read-only memory map of the graph file, checked at open, whose
// records are decoded in place on demand. Immutable after `open`; any number of threads
// read it at once.

#include <absl/container/flat_hash_set.h>

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ventaro_routing/byte_reader.hpp"
#include "ventaro_routing/country.hpp"
#include "ventaro_routing/edge_view.hpp"
#include "ventaro_routing/geo.hpp"
#include "ventaro_routing/label_pool.hpp"
#include "ventaro_routing/main_component.hpp"
#include "ventaro_routing/mapped_file.hpp"
#include "ventaro_routing/nearest.hpp"
#include "ventaro_routing/reverse_csr.hpp"
#include "ventaro_routing/road_class.hpp"

namespace ventaro_routing::graph {

inline constexpr std::string_view kLogTarget = "ventaro_routing::graph";

// A forbidden turn: (incoming edge index, outgoing edge index).
using RestrictionPair = std::pair<std::uint32_t, std::uint32_t>;
// A forbidden node sequence by OSM id: (from, via, to).
using RestrictionTriple = std::array<std::int64_t, 3>;

struct LatLon {
  float lat = 0.0f;
  float lon = 0.0f;
};

// The edge indices of one node's out-edges, from `first` up to, not including, `last`.
struct EdgeRange {
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::uint32_t;

    iterator() = default;
    explicit iterator(std::uint32_t index) : index_(index) {}
    std::uint32_t operator*() const { return index_; }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) { return iterator(index_++); }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    std::uint32_t index_ = 0;
  };

  std::uint32_t first = 0;
  std::uint32_t last = 0;

  [[nodiscard]] iterator begin() const { return iterator(first); }
  [[nodiscard]] iterator end() const { return iterator(last); }
  [[nodiscard]] std::uint32_t size() const { return last - first; }
  [[nodiscard]] bool empty() const { return first == last; }
};

class MappedGraph {
 public:
  // Maps and checks the graph file. Throws `Error` when the file cannot be opened or
  // mapped, has a bad header or size, or breaks the format's index invariants; damaged
  // optional parts (restrictions, embedded blocks, label pools) degrade with a warning.
  [[nodiscard]] static MappedGraph open(const std::filesystem::path& path);

  MappedGraph(MappedGraph&&) noexcept = default;
  MappedGraph& operator=(MappedGraph&&) noexcept = default;
  MappedGraph(const MappedGraph&) = delete;
  MappedGraph& operator=(const MappedGraph&) = delete;

  [[nodiscard]] std::uint32_t version() const { return version_; }
  [[nodiscard]] std::uint32_t node_count() const { return node_count_; }
  [[nodiscard]] std::uint32_t edge_count() const { return edge_count_; }
  [[nodiscard]] std::uint64_t file_length() const { return bytes_.size(); }
  [[nodiscard]] std::uint64_t node_record_size() const { return layout_.node_record_size; }
  [[nodiscard]] std::uint64_t edge_record_size() const { return layout_.edge_record_size; }
  [[nodiscard]] float cell_size_deg() const { return grid_.cell_size_deg; }
  [[nodiscard]] float grid_origin_lat() const { return grid_.origin_lat; }
  [[nodiscard]] float grid_origin_lon() const { return grid_.origin_lon; }
  [[nodiscard]] std::uint32_t grid_rows() const { return grid_.rows; }
  [[nodiscard]] std::uint32_t grid_cols() const { return grid_.cols; }
  [[nodiscard]] const GridGeometry& grid() const { return grid_; }
  [[nodiscard]] std::uint32_t long_length_count() const { return long_length_count_; }

  // Sorted ascending, so that the route search finds entries by binary search.
  [[nodiscard]] const std::vector<RestrictionPair>& restriction_pairs() const { return restriction_pairs_; }
  [[nodiscard]] const std::vector<RestrictionTriple>& restriction_triples() const {
    return restriction_triples_;
  }
  // True when some restriction pair starts with an edge into the node; a search arriving
  // anywhere else need not look the pairs up.
  [[nodiscard]] bool has_pairs_after_edges_into(std::uint32_t node) const {
    return node < pair_nodes_.size() && pair_nodes_[node];
  }
  // True when the node's OSM id is the middle one of some restriction triple; a search
  // leaving any other node need not look the triples up.
  [[nodiscard]] bool is_triple_via(std::uint32_t node) const {
    return node < triple_via_nodes_.size() && triple_via_nodes_[node];
  }

  [[nodiscard]] const ReverseCsr& reverse() const { return reverse_; }
  [[nodiscard]] const MainComponent& main_component() const { return main_component_; }
  [[nodiscard]] const LabelPool& ref_pool() const { return ref_pool_; }
  [[nodiscard]] const LabelPool& name_pool() const { return name_pool_; }
  [[nodiscard]] const LabelPool& dest_pool() const { return dest_pool_; }
  [[nodiscard]] const LabelPool& exit_ref_pool() const { return exit_ref_pool_; }

  // Node accessors; the index must be below node_count() unless said otherwise.
  [[nodiscard]] LatLon node_lat_lon(std::uint32_t node) const {
    const std::byte* record = node_record(node);
    return {read_le<float>(record), read_le<float>(record + 4)};
  }
  [[nodiscard]] std::int64_t osm_id(std::uint32_t node) const {
    return read_le<std::int64_t>(bytes_, layout_.osm_ids_at + std::uint64_t{node} * 8);
  }
  [[nodiscard]] EdgeRange out_edge_range(std::uint32_t node) const {
    const std::uint32_t last = node + 1 < node_count_ ? first_out(node + 1) : edge_count_;
    return EdgeRange{first_out(node), last};
  }
  [[nodiscard]] std::uint32_t out_degree(std::uint32_t node) const { return out_edge_range(node).size(); }
  // The index of the node's first out-edge (its out-edges run to the next node's first).
  [[nodiscard]] std::uint32_t first_out_edge(std::uint32_t node) const { return first_out(node); }
  // In-edges in the order of the incoming-edge index. A node of node_count() or more is
  // a fatal error.
  [[nodiscard]] InEdgeRange in_edges(std::uint32_t node) const {
    require_node(node);
    return reverse_.in_edges(node);
  }
  [[nodiscard]] std::uint32_t in_degree(std::uint32_t node) const {
    require_node(node);
    return reverse_.in_degree(node);
  }
  // A node of node_count() or more is a fatal error.
  [[nodiscard]] bool is_in_main_component(std::uint32_t node) const {
    require_node(node);
    return main_component_.contains(node);
  }
  // In the main component and with at least one out- or in-edge.
  [[nodiscard]] bool is_routable(std::uint32_t node) const {
    return is_in_main_component(node) && (out_degree(node) > 0 || in_degree(node) > 0);
  }
  // The kind byte of version 6 and later, else 0.
  [[nodiscard]] std::uint8_t node_kind(std::uint32_t node) const {
    if (version_ < 6) return 0;
    return read_le<std::uint8_t>(node_record(node) + 12);
  }

  // Edge accessors; the index must be below edge_count().
  [[nodiscard]] EdgeView edge(std::uint32_t index) const;
  // The fields the route search reads, without the labels and vocabulary texts.
  [[nodiscard]] SearchEdge search_edge(std::uint32_t index) const;
  // Asks for an edge record's cache line, and a node record's, ahead of their use.
  // Inlined by force: GCC judges a function that only prefetches to have no effect, and
  // drops calls to it that it has not inlined yet.
  [[gnu::always_inline]] void prefetch_edge(std::uint32_t index) const {
    __builtin_prefetch(edge_record(index));
  }
  [[gnu::always_inline]] void prefetch_node(std::uint32_t node) const {
    __builtin_prefetch(node_record(node));
  }
  // And a node's OSM id, kept apart from its record.
  [[gnu::always_inline]] void prefetch_osm_id(std::uint32_t node) const {
    __builtin_prefetch(bytes_.data() + layout_.osm_ids_at + std::uint64_t{node} * 8);
  }
  // The node whose out-edge range holds the edge (binary search over first_out).
  [[nodiscard]] std::uint32_t edge_source(std::uint32_t index) const;
  // The first out-edge of `from`, in stored order, that ends at `to`.
  [[nodiscard]] std::optional<std::uint32_t> find_edge(std::uint32_t from, std::uint32_t to) const;
  // The decoded edge `find_edge` finds; none also when either node is outside the graph.
  [[nodiscard]] std::optional<EdgeView> edge_between(std::uint32_t from, std::uint32_t to) const;
  // True when no node has two in-edges whose sources share an OSM id (parallel edges
  // included), so that an OSM id and a node name at most one edge into that node.
  // Worked out on first use, once per graph.
  [[nodiscard]] bool in_edge_sources_have_distinct_osm_ids() const;
  // The first in-edge of `node`, in incoming-edge index order, whose source has the OSM id.
  [[nodiscard]] std::optional<std::uint32_t> incoming_edge_idx_from_source_osm(
      std::uint32_t node, std::int64_t source_osm_id) const;

  // Label texts as views into the map; none for 0, absent pools and malformed labels.
  [[nodiscard]] std::optional<std::string_view> ref_label_utf8(std::uint32_t label) const {
    return lookup_label(bytes_, ref_pool_, label);
  }
  [[nodiscard]] std::optional<std::string_view> name_label_utf8(std::uint32_t label) const {
    return lookup_label(bytes_, name_pool_, label);
  }
  [[nodiscard]] std::optional<std::string_view> dest_label_utf8(std::uint32_t label) const {
    return lookup_label(bytes_, dest_pool_, label);
  }
  [[nodiscard]] std::optional<std::string_view> dest_ref_label_utf8(std::uint32_t label) const {
    return dest_label_utf8(label);
  }
  // The node's junction exit ref (version 7 only).
  [[nodiscard]] std::optional<std::string_view> node_exit_ref_label_utf8(std::uint32_t node) const;

  // The node accepted by `accepts` nearest to the point within `max_m` metres; none when
  // there is none or the point lies outside the grid. Of equally distant nodes the one
  // met first wins: earlier in its cell's list, or in the cell scanned first.
  template <class Filter>
  requires std::predicate<Filter&, std::uint32_t>
  [[nodiscard]] std::optional<NearestHit> find_nearest(Filter&& accepts, double lat, double lon,
                                                       double max_m) const;

  // Scans one cell of the grid and keeps the better of `best` and its nodes.
  template <class Filter>
  void scan_cell_nearest(Filter& accepts, GridCell cell, double lat, double lon, double max_m,
                         std::optional<NearestHit>& best) const;

  // Positions of the fixed part's sections, from the header's counts.
  struct Layout {
    std::uint64_t node_record_size = 0;
    std::uint64_t edge_record_size = 0;
    std::uint64_t nodes_at = 64;
    std::uint64_t osm_ids_at = 0;
    std::uint64_t edges_at = 0;
    std::uint64_t cell_starts_at = 0;
    std::uint64_t cell_nodes_at = 0;
    std::uint64_t long_lengths_at = 0;
    std::uint64_t base_file_end = 0;
  };

 private:
  MappedGraph(MappedFile file, std::uint32_t version, std::uint32_t node_count, std::uint32_t edge_count,
              const Layout& layout, const GridGeometry& grid, std::uint32_t long_length_count,
              ReverseCsr reverse, MainComponent main_component);
  friend class GraphOpener;

  [[nodiscard]] const std::byte* node_record(std::uint32_t node) const {
    return bytes_.data() + layout_.nodes_at + std::uint64_t{node} * layout_.node_record_size;
  }
  [[nodiscard]] const std::byte* edge_record(std::uint32_t index) const {
    return bytes_.data() + layout_.edges_at + std::uint64_t{index} * layout_.edge_record_size;
  }
  [[nodiscard]] std::uint32_t first_out(std::uint32_t node) const {
    return read_le<std::uint32_t>(node_record(node) + 8);
  }
  void require_node(std::uint32_t node) const {
    if (node >= node_count_) node_index_out_of_range(node);
  }
  [[noreturn]] void node_index_out_of_range(std::uint32_t node) const;
  // Marks the nodes that the restriction lists concern (see has_pairs_after_edges_into
  // and is_triple_via).
  void mark_restricted_nodes();

  // Facts about the graph worked out when first asked for.
  struct LazyFacts {
    std::once_flag distinct_in_sources_once;
    bool distinct_in_sources = false;
  };

  MappedFile file_;
  std::span<const std::byte> bytes_;
  std::uint32_t version_ = 0;
  std::uint32_t node_count_ = 0;
  std::uint32_t edge_count_ = 0;
  Layout layout_;
  GridGeometry grid_;
  std::uint32_t long_length_count_ = 0;
  std::vector<RestrictionPair> restriction_pairs_;
  std::vector<RestrictionTriple> restriction_triples_;
  std::vector<bool> pair_nodes_;        // one per node, empty without pairs
  std::vector<bool> triple_via_nodes_;  // one per node, empty without triples
  ReverseCsr reverse_;
  MainComponent main_component_;
  LabelPool ref_pool_;
  LabelPool name_pool_;
  LabelPool dest_pool_;
  LabelPool exit_ref_pool_;
  std::unique_ptr<LazyFacts> lazy_facts_ = std::make_unique<LazyFacts>();
};

// ---- inline hot paths ----

inline SearchEdge MappedGraph::search_edge(std::uint32_t index) const {
  const std::byte* record = edge_record(index);
  const auto length_field = read_le<std::uint16_t>(record + 4);
  SearchEdge edge;
  edge.target = read_le<std::uint32_t>(record);
  edge.road_class_code = read_le<std::uint8_t>(record + 6);
  edge.speed_limit_kmh = read_le<std::uint8_t>(record + 7);
  edge.flags = read_le<std::uint8_t>(record + 8);
  edge.country_number = read_le<std::uint8_t>(record + 9);
  edge.elev_from_m = static_cast<float>(read_le<std::uint16_t>(record + 10)) / 10.0f;
  edge.elev_to_m = static_cast<float>(read_le<std::uint16_t>(record + 12)) / 10.0f;
  if ((edge.flags & 0x10U) != 0) {
    edge.length_m = length_field < long_length_count_
                        ? read_le<float>(bytes_, layout_.long_lengths_at + std::uint64_t{length_field} * 4)
                        : 0.0f;
  } else {
    edge.length_m = static_cast<float>(length_field) / 10.0f;
  }
  // Format 1 stored the flat length; the slope length is what the road really measures.
  if (version_ == 1 && edge.has_elevation()) {
    const double rise = edge.elev_to_m - edge.elev_from_m;
    const double run = edge.length_m;
    edge.length_m = static_cast<float>(std::sqrt(rise * rise + run * run));
  }
  return edge;
}

inline EdgeView MappedGraph::edge(std::uint32_t index) const {
  const SearchEdge fields = search_edge(index);
  EdgeView view;
  view.target = fields.target;
  view.length_m = fields.length_m;
  view.road_class = road_class_name(fields.road_class_code);
  view.speed_limit_kmh = fields.speed_limit_kmh;
  view.country = country_code(fields.country_number);
  view.elev_from_m = fields.elev_from_m;
  view.elev_to_m = fields.elev_to_m;
  view.toll = fields.toll();
  view.flag_bit1 = (fields.flags & 0x02U) != 0;
  view.flag_bit2 = (fields.flags & 0x04U) != 0;
  view.has_elevation = fields.has_elevation();
  view.access = fields.access();

  const std::byte* record = edge_record(index);
  if (layout_.edge_record_size >= 18) view.ref_label = read_le<std::uint32_t>(record + 14);
  if (layout_.edge_record_size >= 32) {
    view.name_label = read_le<std::uint32_t>(record + 18);
    view.dest_label = read_le<std::uint32_t>(record + 22);
    view.dest_ref_label = read_le<std::uint32_t>(record + 26);
    view.lanes = read_le<std::uint8_t>(record + 30);
  }
  return view;
}

template <class Filter>
void MappedGraph::scan_cell_nearest(Filter& accepts, GridCell cell, double lat, double lon, double max_m,
                                    std::optional<NearestHit>& best) const {
  const std::uint64_t start_at = layout_.cell_starts_at + grid_.cell_index(cell) * 4;
  const auto first = read_le<std::uint32_t>(bytes_, start_at);
  const auto last = read_le<std::uint32_t>(bytes_, start_at + 4);
  for (std::uint32_t slot = first; slot < last; ++slot) {
    const auto node = read_le<std::uint32_t>(bytes_, layout_.cell_nodes_at + std::uint64_t{slot} * 4);
    if (!accepts(node)) continue;
    const LatLon at = node_lat_lon(node);
    const double distance = haversine_m(lat, lon, at.lat, at.lon);
    if (distance <= max_m && (!best || distance < best->distance_m)) best = NearestHit{node, distance};
  }
}

template <class Filter>
requires std::predicate<Filter&, std::uint32_t> std::optional<NearestHit> MappedGraph::find_nearest(
    Filter&& accepts, double lat, double lon, double max_m)
const {
  const std::optional<GridCell> own = grid_.locate(lat, lon);
  if (!own) return std::nullopt;
  const double boundary = dist_query_inside_cell_to_boundary_m(lat, lon, grid_.rect(*own));

  std::optional<NearestHit> best;
  scan_cell_nearest(accepts, *own, lat, lon, max_m, best);
  if (best && best->distance_m < boundary) return best;

  // Best-first over the surrounding cells; a cell may be queued more than once and is
  // scanned only the first time it comes up.
  absl::flat_hash_set<std::uint64_t> visited;
  std::priority_queue<CellLb, std::vector<CellLb>, std::greater<>> heap;
  const auto push_neighbours = [&](GridCell cell) {
    const std::int64_t r = cell.row;
    const std::int64_t c = cell.col;
    for (const auto& [nr, nc] :
         {std::pair{r - 1, c}, std::pair{r + 1, c}, std::pair{r, c - 1}, std::pair{r, c + 1}}) {
      if (!grid_.contains(nr, nc)) continue;
      const GridCell next{static_cast<std::int32_t>(nr), static_cast<std::int32_t>(nc)};
      const double lb = cell_lower_bound_m(lat, lon, grid_.rect(next));
      if (lb <= max_m) heap.push(CellLb{lb, next.row, next.col});
    }
  };
  visited.insert(grid_.cell_index(*own));
  push_neighbours(*own);
  while (!heap.empty()) {
    const CellLb top = heap.top();
    heap.pop();
    if (top.lb > max_m || (best && top.lb >= best->distance_m)) continue;
    const GridCell cell{top.row, top.col};
    if (!visited.insert(grid_.cell_index(cell)).second) continue;
    scan_cell_nearest(accepts, cell, lat, lon, max_m, best);
    if (best && best->distance_m < boundary) break;
    push_neighbours(cell);
  }
  return best;
}

}  // namespace ventaro_routing::graph
