/*
 * Serialises the nodes and edges collected in a GraphWriter into a versioned binary graph image in
 * host byte order. The fixed part is a 64-byte header, node records, OSM ids, edge records grouped
 * by source, a grid index of nodes by cell and a long-length table. Versions 3 and later add a
 * restriction payload, and versions 4 and later add RCSR, MCCM and label-pool blocks. The builder
 * methods only store settings; build() reads them without changing the writer and back-patches
 * header fields once later positions are known. GraphImage keeps those positions and
 * bounds-checked patch helpers so tests can damage chosen fields.
 */
#include "graph_writer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace test_support {
namespace {

// Used only when grid() was never called.
constexpr float kDefaultCellSizeDeg = 0.01f;

// Appends values to a borrowed byte vector as their raw in-memory bytes, so each field's width
// follows the C++ type passed to put.
class ByteSink {
 public:
  explicit ByteSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  template <class T>
  void put(T value) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
  }
  void put_bytes(const std::string& text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  // Resizes to an absolute size, filling with zeros. build() only passes sizes at or past the
  // current end, so this pads and never cuts.
  void pad_to(std::uint64_t size) { bytes_.resize(size, 0); }
  [[nodiscard]] std::uint64_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t>& bytes_;
};

// Rounds to the nearest decimetre: 120.04 m gives 1200, and 6553.5 m gives the largest value,
// 65535, which is why longer edges go to the long-length table.
std::uint16_t decimetres(float metres) {
  return static_cast<std::uint16_t>(std::lround(static_cast<double>(metres) * 10.0));
}

// Uses floor rather than truncation, so a value just below the origin gets cell -1 and is caught
// as outside the grid.
std::int64_t grid_coordinate(float value, float origin, float cell_size) {
  return static_cast<std::int64_t>(std::floor((value - origin) / cell_size));
}

// The layout is four magic bytes, the label count N, N+1 running end offsets starting at 0, then
// all texts back to back without separators; labels {"ab", "cde"} give offsets 0, 2, 5 and the
// bytes "abcde".
void write_label_pool(ByteSink& out, const char* magic, const std::vector<std::string>& labels) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<std::uint8_t>(magic[i]));
  out.put(static_cast<std::uint32_t>(labels.size()));
  std::uint32_t offset = 0;
  out.put(offset);
  for (const auto& label : labels) {
    offset += static_cast<std::uint32_t>(label.size());
    out.put(offset);
  }
  for (const auto& label : labels) out.put_bytes(label);
}

}  // namespace

namespace {

// Overwrites bytes in place; a patch past the end is a mistake in the test.
template <class T>
void patch(std::vector<std::uint8_t>& bytes, std::uint64_t offset, T value) {
  // The first test keeps bytes.size() - offset from wrapping below zero.
  if (offset > bytes.size() || sizeof(T) > bytes.size() - offset)
    throw std::out_of_range("patch past the image");
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace

void GraphImage::put_u8(std::uint64_t offset, std::uint8_t value) { patch(bytes, offset, value); }
void GraphImage::put_u16(std::uint64_t offset, std::uint16_t value) { patch(bytes, offset, value); }
void GraphImage::put_u32(std::uint64_t offset, std::uint32_t value) { patch(bytes, offset, value); }
void GraphImage::put_u64(std::uint64_t offset, std::uint64_t value) { patch(bytes, offset, value); }
void GraphImage::put_f32(std::uint64_t offset, float value) { patch(bytes, offset, value); }
TempFile GraphImage::write() const { return TempFile::with_bytes(bytes, ".vtrg"); }

GraphWriter::GraphWriter(std::uint32_t version) : version_(version) {}

GraphWriter& GraphWriter::version(std::uint32_t version) {
  version_ = version;
  return *this;
}

GraphWriter& GraphWriter::reserve(std::uint32_t nodes, std::uint32_t edges) {
  nodes_.reserve(nodes);
  edges_.reserve(edges);
  return *this;
}

std::uint32_t GraphWriter::add_node(float lat, float lon, std::int64_t osm_id) {
  nodes_.push_back(GraphNode{lat, lon, osm_id});
  return static_cast<std::uint32_t>(nodes_.size() - 1);
}

// The id uses the count before push_back, so it is 1000 plus the new node's index.
std::uint32_t GraphWriter::add_node(float lat, float lon) { return add_node(lat, lon, 1000 + node_count()); }

std::uint32_t GraphWriter::add_edge(const GraphEdge& edge) {
  edges_.push_back(edge);
  return static_cast<std::uint32_t>(edges_.size() - 1);
}

std::uint32_t GraphWriter::add_edge(std::uint32_t source, std::uint32_t target, float length_m) {
  GraphEdge edge;
  edge.source = source;
  edge.target = target;
  edge.length_m = length_m;
  return add_edge(edge);
}

// Counts the edges that the stable sort in build() places before this one: any with a smaller
// source, or with the same source and a smaller id. With sources [1, 0, 1] by id, id 2 maps to
// index 2 and id 1 to index 0. Each call scans every edge.
std::uint32_t GraphWriter::edge_index(std::uint32_t id) const {
  const std::uint32_t source = edges_.at(id).source;
  std::uint32_t index = 0;
  for (std::uint32_t other = 0; other < edges_.size(); ++other) {
    const std::uint32_t other_source = edges_[other].source;
    if (other_source < source || (other_source == source && other < id)) ++index;
  }
  return index;
}

std::uint16_t GraphWriter::add_long_length(float length_m) {
  long_lengths_.push_back(length_m);
  return static_cast<std::uint16_t>(long_lengths_.size() - 1);
}

GraphWriter& GraphWriter::grid(float cell_size_deg, float origin_lat, float origin_lon, std::uint32_t rows,
                               std::uint32_t cols) {
  grid_ = Grid{cell_size_deg, origin_lat, origin_lon, rows, cols};
  return *this;
}

GraphWriter& GraphWriter::cell_order(std::vector<std::uint32_t> nodes) {
  cell_order_ = std::move(nodes);
  return *this;
}

GraphWriter& GraphWriter::add_restriction_pair(std::uint32_t in_edge, std::uint32_t out_edge) {
  restriction_pairs_.push_back({in_edge, out_edge});
  return *this;
}

GraphWriter& GraphWriter::add_restriction_triple(std::int64_t from, std::int64_t via, std::int64_t to) {
  restriction_triples_.push_back({from, via, to});
  return *this;
}

GraphWriter& GraphWriter::trailing_blocks(bool present) {
  trailing_blocks_ = present;
  return *this;
}

GraphWriter& GraphWriter::main_component(std::vector<bool> flags) {
  main_component_ = std::move(flags);
  return *this;
}

GraphWriter& GraphWriter::label_pool(LabelPoolKind kind, std::vector<std::string> labels) {
  label_pools_.at(static_cast<std::size_t>(kind)) = std::move(labels);
  return *this;
}

GraphImage GraphWriter::build() const {
  const std::uint32_t node_count = this->node_count();
  const std::uint32_t edge_count = this->edge_count();

  // Edges grouped by source, in the order of adding within one source.
  std::vector<std::uint32_t> file_order(edge_count);
  std::iota(file_order.begin(), file_order.end(), 0U);
  // stable_sort keeps the adding order within each source, which matches edge_index().
  std::stable_sort(file_order.begin(), file_order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return edges_[a].source < edges_[b].source; });
  // Builds CSR offsets. Each count lands one slot after its source, and the prefix sum then makes
  // first_out[n] the file index of node n's first edge, with edge_count as the last entry.
  std::vector<std::uint32_t> first_out(std::size_t{node_count} + 1, 0);
  for (const auto& edge : edges_) {
    if (edge.source >= node_count) throw std::invalid_argument("edge source beyond the nodes");
    ++first_out[edge.source + 1];
  }
  std::partial_sum(first_out.begin(), first_out.end(), first_out.begin());

  Grid grid;
  if (grid_) {
    grid = *grid_;
  } else if (node_count > 0) {
    // One empty cell of margin on every side.
    const auto [min_lat, max_lat] = std::minmax_element(
        nodes_.begin(), nodes_.end(), [](const auto& a, const auto& b) { return a.lat < b.lat; });
    const auto [min_lon, max_lon] = std::minmax_element(
        nodes_.begin(), nodes_.end(), [](const auto& a, const auto& b) { return a.lon < b.lon; });
    grid.cell_size_deg = kDefaultCellSizeDeg;
    // The origin is one whole cell below the smallest coordinate's cell. rows and cols add 2 to
    // the largest coordinate's cell, one for that cell itself and one for the margin. For
    // latitudes 48.10 to 48.11 the origin is about 48.09, and when 48.11 falls in cell 2 there are
    // 4 rows.
    grid.origin_lat = (std::floor(min_lat->lat / kDefaultCellSizeDeg) - 1.0f) * kDefaultCellSizeDeg;
    grid.origin_lon = (std::floor(min_lon->lon / kDefaultCellSizeDeg) - 1.0f) * kDefaultCellSizeDeg;
    grid.rows =
        static_cast<std::uint32_t>(grid_coordinate(max_lat->lat, grid.origin_lat, kDefaultCellSizeDeg) + 2);
    grid.cols =
        static_cast<std::uint32_t>(grid_coordinate(max_lon->lon, grid.origin_lon, kDefaultCellSizeDeg) + 2);
  }
  // With no grid set and no nodes, every count stays 0 and the cell index is a single zero entry.
  const std::uint64_t cell_count = std::uint64_t{grid.rows} * grid.cols;
  std::vector<std::uint64_t> cell_of(node_count);
  for (std::uint32_t node = 0; node < node_count; ++node) {
    const std::int64_t row = grid_coordinate(nodes_[node].lat, grid.origin_lat, grid.cell_size_deg);
    const std::int64_t col = grid_coordinate(nodes_[node].lon, grid.origin_lon, grid.cell_size_deg);
    if (row < 0 || col < 0 || row >= grid.rows || col >= grid.cols) {
      throw std::invalid_argument("node " + std::to_string(node) + " lies outside the grid");
    }
    // Cells are numbered row-major, as row·cols + col.
    cell_of[node] = static_cast<std::uint64_t>(row) * grid.cols + static_cast<std::uint64_t>(col);
  }
  // Explicitly ordered nodes come first and the rest follow by index. The stable sort by cell then
  // keeps that relative order inside each cell. An index past the nodes makes listed.at throw.
  std::vector<std::uint32_t> listing = cell_order_;
  std::vector<bool> listed(node_count, false);
  for (const auto node : listing) listed.at(node) = true;
  for (std::uint32_t node = 0; node < node_count; ++node) {
    if (!listed[node]) listing.push_back(node);
  }
  std::stable_sort(listing.begin(), listing.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return cell_of[a] < cell_of[b]; });
  // Uses the same counting scheme as first_out: cell_starts[c] is where cell c's nodes begin in
  // the listing.
  std::vector<std::uint32_t> cell_starts(cell_count + 1, 0);
  for (std::uint32_t node = 0; node < node_count; ++node) ++cell_starts[cell_of[node] + 1];
  std::partial_sum(cell_starts.begin(), cell_starts.end(), cell_starts.begin());

  GraphImage image;
  // Node records grow from 12 to 16 to 20 bytes and edge records from 14 to 18 to 32 bytes at
  // versions 6 and 7. The writes below are padded to these sizes.
  image.node_record_size = version_ >= 7 ? 20 : version_ == 6 ? 16 : 12;
  image.edge_record_size = version_ >= 7 ? 32 : version_ == 6 ? 18 : 14;
  image.bytes.reserve(64 + node_count * (image.node_record_size + 12) + edge_count * image.edge_record_size +
                      (cell_count + 1) * 4 +
                      (restriction_pairs_.size() + 3 * restriction_triples_.size() + 2) * 8 +
                      (std::uint64_t{node_count} + 1) * 5 + edge_count * 8 + 64);
  ByteSink out(image.bytes);

  // Header; the payload and block offsets are filled in once known.
  out.put(std::uint32_t{0x47525456});
  out.put(version_);
  out.put(node_count);
  out.put(edge_count);
  out.put(grid.cell_size_deg);
  out.put(grid.origin_lat);
  out.put(grid.origin_lon);
  out.put(grid.rows);
  out.put(grid.cols);
  // This slot is at offset 36. It is patched only after the edges, because writing them may append
  // to the long-length table.
  const auto long_count_at = out.size();
  out.put(std::uint32_t{0});
  out.pad_to(64);

  for (std::uint32_t node = 0; node < node_count; ++node) {
    const auto& spec = nodes_[node];
    const auto start = out.size();
    out.put(spec.lat);
    out.put(spec.lon);
    out.put(first_out[node]);
    if (version_ >= 6) out.put(spec.kind);
    // A version 6 record ends after the one-byte kind at 13 bytes and pads to 16. Version 7 puts
    // the exit-ref label at offset 16, giving 20 bytes.
    if (version_ >= 7) {
      out.pad_to(start + 16);
      out.put(spec.exit_ref_label);
    }
    out.pad_to(start + image.node_record_size);
  }
  image.osm_ids_at = out.size();
  for (const auto& spec : nodes_) out.put(spec.osm_id);

  image.edges_at = out.size();
  // A local copy, so lengths appended for long edges leave the writer unchanged.
  std::vector<float> long_lengths = long_lengths_;
  for (const auto id : file_order) {
    const auto& spec = edges_[id];
    const auto start = out.size();
    std::uint16_t length_field = decimetres(spec.length_m);
    bool long_length = false;
    // An explicit index is written as given, even when it lies past the table. Otherwise a length
    // above 6553.5 m is appended and its new index written; for example, 7000 m with one entry
    // already present is stored as 1.
    if (spec.long_length_index) {
      length_field = *spec.long_length_index;
      long_length = true;
    } else if (spec.length_m > 6553.5f) {
      length_field = static_cast<std::uint16_t>(long_lengths.size());
      long_lengths.push_back(spec.length_m);
      long_length = true;
    }
    // Bits 0 to 4 hold toll, the two spare flags, elevation and long length. Bits 5 to 7 hold
    // access masked to 0..7, so access 5 adds 0xA0.
    const auto flags = static_cast<std::uint8_t>(
        (spec.toll ? 0x01 : 0) | (spec.flag_bit1 ? 0x02 : 0) | (spec.flag_bit2 ? 0x04 : 0) |
        (spec.has_elevation ? 0x08 : 0) | (long_length ? 0x10 : 0) | ((spec.access & 0x07) << 5));
    out.put(spec.target);
    out.put(length_field);
    out.put(spec.road_class);
    out.put(spec.speed_limit_kmh);
    out.put(flags);
    out.put(spec.country);
    out.put(decimetres(spec.elev_from_m));
    out.put(decimetres(spec.elev_to_m));
    // Version 6 adds the 4-byte ref label, making 18 bytes. Version 7 adds three more labels and
    // the lane count, 31 bytes padded to 32.
    if (version_ >= 6) out.put(spec.ref_label);
    if (version_ >= 7) {
      out.put(spec.name_label);
      out.put(spec.dest_label);
      out.put(spec.dest_ref_label);
      out.put(spec.lanes);
    }
    out.pad_to(start + image.edge_record_size);
  }

  image.cell_starts_at = out.size();
  for (const auto start : cell_starts) out.put(start);
  image.cell_nodes_at = out.size();
  for (const auto node : listing) out.put(node);
  image.long_lengths_at = out.size();
  for (const auto length : long_lengths) out.put(length);
  image.base_file_end = out.size();
  image.put_u32(long_count_at, static_cast<std::uint32_t>(long_lengths.size()));

  // The counts written inside the payload can be overridden, but the full pair and triple lists
  // are still written, so tests can make the two disagree. Each triple is three 8-byte OSM ids.
  const auto write_payload = [&] {
    const auto& options = payload_options_;
    image.payload_at = out.size();
    out.put(options.stored_pair_count.value_or(static_cast<std::uint32_t>(restriction_pairs_.size())));
    for (const auto& [in_edge, out_edge] : restriction_pairs_) {
      out.put(in_edge);
      out.put(out_edge);
    }
    if (options.omit_triple_count) return;
    out.put(options.stored_triple_count.value_or(static_cast<std::uint32_t>(restriction_triples_.size())));
    for (const auto& triple : restriction_triples_) {
      for (const auto id : triple) out.put(id);
    }
  };
  const bool has_payload = version_ >= 3;
  // The payload goes either here, straight after the base file, or after the trailing blocks;
  // payload_at records which.
  if (has_payload && !payload_options_.after_blocks) write_payload();

  if (version_ >= 4 && trailing_blocks_) {
    image.rcsr_at = out.size();
    // Builds a reverse CSR by target. first_in is counted like first_out, and entries are filled
    // by walking edges in file order, so within one target they keep ascending file index. A
    // target past the nodes makes first_in.at throw.
    std::vector<std::uint32_t> first_in(std::size_t{node_count} + 1, 0);
    for (const auto& edge : edges_) ++first_in.at(edge.target + std::size_t{1});
    std::partial_sum(first_in.begin(), first_in.end(), first_in.begin());
    std::vector<std::array<std::uint32_t, 2>> entries(edge_count);
    std::vector<std::uint32_t> cursor(first_in.begin(), first_in.end() - 1);
    for (std::uint32_t index = 0; index < edge_count; ++index) {
      const auto& edge = edges_[file_order[index]];
      // Each entry pairs the source node with the edge's file index, not its id.
      entries[cursor[edge.target]++] = {edge.source, index};
    }
    for (const char c : {'R', 'C', 'S', 'R'}) out.put(static_cast<std::uint8_t>(c));
    out.put(node_count);
    out.put(edge_count);
    for (const auto value : first_in) out.put(value);
    for (const auto& [source, index] : entries) {
      out.put(source);
      out.put(index);
    }

    if (version_ >= 5) {
      image.mccm_at = out.size();
      // Stores one bit per node, rounded up to whole bytes, least significant bit first: node 10
      // sets bit 2 of byte 1. Without flags every node is set, and flags shorter than the node
      // count throw from at().
      const std::uint32_t bitset_size = (node_count + 7) / 8;
      for (const char c : {'M', 'C', 'C', 'M'}) out.put(static_cast<std::uint8_t>(c));
      out.put(node_count);
      out.put(bitset_size);
      std::vector<std::uint8_t> bits(bitset_size, 0);
      for (std::uint32_t node = 0; node < node_count; ++node) {
        if (!main_component_ || main_component_->at(node))
          bits[node / 8] |= static_cast<std::uint8_t>(1U << (node % 8));
      }
      for (const auto byte : bits) out.put(byte);
    }

    // Pools are written in LabelPoolKind order, and only the first four characters of each magic
    // are used. A pool is skipped when the version is too old or no texts were given, which leaves
    // its pool_at at 0.
    constexpr std::array<const char*, 4> kMagics = {"TREF", "TNAM", "TDST", "TJXR"};
    constexpr std::array<std::uint32_t, 4> kSinceVersion = {6, 7, 7, 7};
    for (std::size_t kind = 0; kind < kMagics.size(); ++kind) {
      if (version_ < kSinceVersion[kind] || !label_pools_[kind]) continue;
      image.pool_at[kind] = out.size();
      write_label_pool(out, kMagics[kind], *label_pools_[kind]);
    }
  }
  if (has_payload && payload_options_.after_blocks) write_payload();

  if (has_payload) {
    // Versions below 3 leave offsets 40 to 55 zero. The payload offset can be overridden to point
    // anywhere.
    image.put_u64(40, payload_options_.offset.value_or(image.payload_at));
    image.put_u32(
        48, payload_options_.header_pairs.value_or(static_cast<std::uint32_t>(restriction_pairs_.size())));
    image.put_u32(52, payload_options_.header_triples.value_or(
                          static_cast<std::uint32_t>(restriction_triples_.size())));
  }
  // rcsr_at stays 0 when trailing blocks are off, so the header then holds 0.
  if (version_ >= 4) image.put_u64(56, image.rcsr_at);
  return image;
}

}  // namespace test_support
