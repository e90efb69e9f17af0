#pragma once

// The one test-only writer of road graph files. A test adds nodes and edges, picks the
// format version and the optional parts, and gets the file's bytes (to damage on
// purpose) or a temporary file:
//
//   test_support::GraphWriter writer(7);
//   const auto a = writer.add_node(48.10f, 11.50f, 1001);
//   const auto b = writer.add_node(48.11f, 11.50f, 1002);
//   writer.add_edge(a, b, 120.0f);
//   writer.add_edge(b, a, 120.0f);
//   const test_support::TempFile file = writer.write();
//   auto graph = ventaro_routing::graph::MappedGraph::open(file.path());

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "temp_file.hpp"

namespace test_support {

struct GraphNode {
  float lat = 0.0f;
  float lon = 0.0f;
  std::int64_t osm_id = 0;
  std::uint8_t kind = 0;             // written from version 6
  std::uint32_t exit_ref_label = 0;  // written in version 7; 1-based into the exit-ref pool
};

struct GraphEdge {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  // Written as rounded decimetres, or through the long-length table (flag bit 4) when
  // above 6553.5 m.
  float length_m = 10.0f;
  // When set: flag bit 4 with this raw table index, whatever length_m says.
  std::optional<std::uint16_t> long_length_index;
  std::uint8_t road_class = 10;  // code; 14 and above mean no class
  std::uint8_t speed_limit_kmh = 0;
  std::uint8_t country = 0;  // number 1..46, 0 = none
  bool toll = false;
  bool flag_bit1 = false;
  bool flag_bit2 = false;
  bool has_elevation = false;  // flag bit 3
  float elev_from_m = 0.0f;    // written as rounded decimetres
  float elev_to_m = 0.0f;
  std::uint8_t access = 0;       // 0..7
  std::uint32_t ref_label = 0;   // version 6 and later
  std::uint32_t name_label = 0;  // version 7
  std::uint32_t dest_label = 0;
  std::uint32_t dest_ref_label = 0;
  std::uint8_t lanes = 0;
};

enum class LabelPoolKind { ref, name, dest, exit_ref };

// How the restriction payload is written (versions 3 and later). By default it holds
// the added pairs and triples, the header repeats their counts, and it starts right
// after the fixed part.
struct RestrictionPayloadOptions {
  std::optional<std::uint64_t> offset;             // header 40, overriding the real position
  std::optional<std::uint32_t> header_pairs;       // header 48
  std::optional<std::uint32_t> header_triples;     // header 52
  std::optional<std::uint32_t> stored_pair_count;  // P as written in the payload
  std::optional<std::uint32_t> stored_triple_count;
  bool omit_triple_count = false;  // the payload ends after the pair list
  bool after_blocks = false;       // place the payload at the end of the file
};

// A written graph file with the positions of its parts, for tests that damage it.
struct GraphImage {
  std::vector<std::uint8_t> bytes;
  std::uint64_t base_file_end = 0;
  std::uint64_t nodes_at = 64;
  std::uint64_t osm_ids_at = 0;
  std::uint64_t edges_at = 0;
  std::uint64_t cell_starts_at = 0;
  std::uint64_t cell_nodes_at = 0;
  std::uint64_t long_lengths_at = 0;
  std::uint64_t payload_at = 0;  // 0 when there is no payload
  std::uint64_t rcsr_at = 0;     // 0 when there is no such block
  std::uint64_t mccm_at = 0;
  std::array<std::uint64_t, 4> pool_at{};  // by LabelPoolKind
  std::uint64_t node_record_size = 0;
  std::uint64_t edge_record_size = 0;

  void put_u8(std::uint64_t offset, std::uint8_t value);
  void put_u16(std::uint64_t offset, std::uint16_t value);
  void put_u32(std::uint64_t offset, std::uint32_t value);
  void put_u64(std::uint64_t offset, std::uint64_t value);
  void put_f32(std::uint64_t offset, float value);
  [[nodiscard]] TempFile write() const;
};

class GraphWriter {
 public:
  explicit GraphWriter(std::uint32_t version = 7);

  GraphWriter& version(std::uint32_t version);
  // Room for this many nodes and edges, for large generated graphs.
  GraphWriter& reserve(std::uint32_t nodes, std::uint32_t edges);

  // Adds a node and returns its index.
  std::uint32_t add_node(float lat, float lon, std::int64_t osm_id);
  // As above with OSM id 1000 + index.
  std::uint32_t add_node(float lat, float lon);
  GraphNode& node(std::uint32_t index) { return nodes_.at(index); }
  [[nodiscard]] std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }

  // Adds an edge and returns its id, the order of adding. Edges are written grouped by
  // source node, keeping the order of adding within a source, so the id is the file's
  // edge index when edges are added in source order; edge_index() maps it otherwise.
  std::uint32_t add_edge(const GraphEdge& edge);
  std::uint32_t add_edge(std::uint32_t source, std::uint32_t target, float length_m = 10.0f);
  GraphEdge& edge(std::uint32_t id) { return edges_.at(id); }
  [[nodiscard]] std::uint32_t edge_count() const { return static_cast<std::uint32_t>(edges_.size()); }
  [[nodiscard]] std::uint32_t edge_index(std::uint32_t id) const;

  // Appends an entry to the long-length table (lengths above 6553.5 m add theirs too).
  std::uint16_t add_long_length(float length_m);

  // The grid; by default cells of 0.01 degrees whose origin and size cover every node.
  // Every node is listed in the cell that holds it; nodes outside the grid are an error.
  GraphWriter& grid(float cell_size_deg, float origin_lat, float origin_lon, std::uint32_t rows,
                    std::uint32_t cols);
  // The order in which nodes are listed within their cells (default: index order).
  GraphWriter& cell_order(std::vector<std::uint32_t> nodes);

  // Restrictions by raw file edge indices and by OSM ids.
  GraphWriter& add_restriction_pair(std::uint32_t in_edge, std::uint32_t out_edge);
  GraphWriter& add_restriction_triple(std::int64_t from, std::int64_t via, std::int64_t to);
  RestrictionPayloadOptions& restriction_payload() { return payload_options_; }

  // Trailing blocks (version 4 and later): RCSR, MCCM, then the label pools that were
  // given, each only in the versions that define it. Without them header 56 is 0.
  GraphWriter& trailing_blocks(bool present);
  // The MCCM bitset; by default every node is flagged.
  GraphWriter& main_component(std::vector<bool> flags);
  // A label pool's texts, label i being entry i-1. Any bytes may be given.
  GraphWriter& label_pool(LabelPoolKind kind, std::vector<std::string> labels);

  [[nodiscard]] GraphImage build() const;
  [[nodiscard]] TempFile write() const { return build().write(); }

 private:
  struct Grid {
    float cell_size_deg = 0.0f;
    float origin_lat = 0.0f;
    float origin_lon = 0.0f;
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
  };

  std::uint32_t version_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  std::vector<float> long_lengths_;
  std::optional<Grid> grid_;
  std::vector<std::uint32_t> cell_order_;
  std::vector<std::array<std::uint32_t, 2>> restriction_pairs_;
  std::vector<std::array<std::int64_t, 3>> restriction_triples_;
  RestrictionPayloadOptions payload_options_;
  bool trailing_blocks_ = true;
  std::optional<std::vector<bool>> main_component_;
  std::array<std::optional<std::vector<std::string>>, 4> label_pools_;
};

}  // namespace test_support
