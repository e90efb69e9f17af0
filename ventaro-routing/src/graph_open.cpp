/*
 * Opens a graph file: maps it, validates the fixed header and the base sections, then settles the
 * optional blocks that follow them. An embedded block is used when its header matches; otherwise
 * it is rebuilt or skipped with a warning. GraphOpener carries the header, layout, restriction
 * lists and the MCCM block position from step to step, so the steps run in a fixed order.
 * check_fixed_part comes first, settle_reverse comes before settle_main_component, which may need
 * the reverse adjacency, and locate_label_pools comes after both because it starts at the MCCM
 * block. finish moves everything into the MappedGraph.
 */
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>

#include "graph_integrity.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/log.hpp"

namespace ventaro_routing::graph {

namespace {

// Every field read_header reads, and the later reads at 40 through 63, lie within these bytes.
constexpr std::uint64_t kHeaderSize = 64;
constexpr std::uint32_t kMagic = 0x47525456;  // "VTRG"

// Only the fields the layout and the checks need; the restriction fields and the reverse block
// offset are read directly by the opener.
struct Header {
  std::uint32_t version = 0;
  std::uint32_t node_count = 0;
  std::uint32_t edge_count = 0;
  GridGeometry grid;
  std::uint32_t long_length_count = 0;
};

// Offset 0 holds the tag that check_fixed_part compares, so the fields start at 4; these reads
// assume the length check has already passed.
Header read_header(std::span<const std::byte> file) {
  Header header;
  header.version = read_le<std::uint32_t>(file, 4);
  header.node_count = read_le<std::uint32_t>(file, 8);
  header.edge_count = read_le<std::uint32_t>(file, 12);
  header.grid.cell_size_deg = read_le<float>(file, 16);
  header.grid.origin_lat = read_le<float>(file, 20);
  header.grid.origin_lon = read_le<float>(file, 24);
  header.grid.rows = read_le<std::uint32_t>(file, 28);
  header.grid.cols = read_le<std::uint32_t>(file, 32);
  header.long_length_count = read_le<std::uint32_t>(file, 36);
  return header;
}

// Widened before multiplying so that rows * cols cannot wrap in 32 bits.
std::uint64_t grid_cell_count(const GridGeometry& grid) { return std::uint64_t{grid.rows} * grid.cols; }

// Section positions from the counts. A sum past 64 bits saturates, which no file length
// reaches, so it is reported as a truncated file.
MappedGraph::Layout layout_of(const Header& header) {
  MappedGraph::Layout layout;
  // Record sizes depend on the version: 12 and 14 bytes up to version 5, 16 and 18 in version 6,
  // and 20 and 32 from version 7.
  layout.node_record_size = header.version >= 7 ? 20 : header.version == 6 ? 16 : 12;
  layout.edge_record_size = header.version >= 7 ? 32 : header.version == 6 ? 18 : 14;
  const std::uint64_t nodes = header.node_count;
  // In version 7, with 10 nodes, 30 edges, a 2x3 grid and no long lengths, the OSM ids start 200
  // bytes after nodes_at, the edges 80 bytes later, the cell starts 960 later, the cell nodes 28
  // later, and the long lengths 40 after that.
  layout.osm_ids_at = saturating_add(layout.nodes_at, nodes * layout.node_record_size);
  layout.edges_at = saturating_add(layout.osm_ids_at, nodes * 8);
  layout.cell_starts_at =
      saturating_add(layout.edges_at, std::uint64_t{header.edge_count} * layout.edge_record_size);
  layout.cell_nodes_at =
      saturating_add(layout.cell_starts_at, saturating_mul(grid_cell_count(header.grid) + 1, 4));
  layout.long_lengths_at = saturating_add(layout.cell_nodes_at, nodes * 4);
  layout.base_file_end = saturating_add(layout.long_lengths_at, std::uint64_t{header.long_length_count} * 4);
  return layout;
}

// Compares only the four tag bytes, not the terminator of the literal; callers make sure those
// bytes are in range first.
bool has_magic(std::span<const std::byte> file, std::uint64_t at, const char (&magic)[5]) {
  return std::memcmp(file.data() + at, magic, 4) == 0;
}

}  // namespace

// Works through the steps of opening one file; the members are what it has found so far.
class GraphOpener {
 public:
  // bytes_ is declared after file_, so it is taken from the mapping the opener now owns.
  GraphOpener(std::string path, MappedFile file)
      : path_(std::move(path)), file_(std::move(file)), bytes_(file_.bytes()) {}

  void check_fixed_part();
  void load_restrictions();
  ReverseCsr settle_reverse();
  MainComponent settle_main_component(const ReverseCsr& reverse);
  void locate_label_pools();

  MappedGraph finish(ReverseCsr reverse, MainComponent component);

 private:
  [[nodiscard]] std::uint64_t length() const { return bytes_.size(); }
  [[nodiscard]] std::uint64_t reverse_block_at() const {
    // Versions before 4 have no block offset, and 0 means there is no embedded block, which
    // settle_reverse answers by building one.
    return header_.version >= 4 ? read_le<std::uint64_t>(bytes_, 56) : 0;
  }
  [[nodiscard]] std::uint64_t reverse_block_size() const {
    // 12 bytes of tag and counts, N + 1 first_in words and E eight-byte entries; for 10 nodes and
    // 30 edges that is 16 + 40 + 240 = 296 bytes.
    return 16 + std::uint64_t{header_.node_count} * 4 + std::uint64_t{header_.edge_count} * 8;
  }
  [[nodiscard]] bool valid_reverse_block(std::uint64_t at) const;
  [[nodiscard]] bool valid_main_component_block(std::uint64_t at) const;
  // One bit per node, rounded up to whole bytes: 10 nodes take 2 bytes.
  [[nodiscard]] std::uint64_t bitset_size() const { return (std::uint64_t{header_.node_count} + 7) / 8; }
  void read_restriction_payload(std::uint64_t offset);
  ReverseCsr build_reverse() const;

  std::string path_;
  MappedFile file_;
  std::span<const std::byte> bytes_;
  Header header_;
  MappedGraph::Layout layout_;
  std::vector<RestrictionPair> pairs_;
  std::vector<RestrictionTriple> triples_;
  std::optional<std::uint64_t> main_component_block_at_;  // set when a valid MCCM block was found
  // Indexed in the order TREF, TNAM, TDST, TJXR; finish hands each one to the graph field of that
  // position.
  LabelPool pools_[4];
};

void GraphOpener::check_fixed_part() {
  // Checked before any header field is read, since all of them lie within the first kHeaderSize
  // bytes.
  if (length() < kHeaderSize)
    throw Error(fmt::format("Graph file too small for header ({} bytes)", length()));
  if (read_le<std::uint32_t>(bytes_, 0) != kMagic) {
    // The leading bytes are printed as numbers so that any content can be shown.
    throw Error(fmt::format("Invalid magic bytes: [{}, {}, {}, {}]", std::to_integer<unsigned>(bytes_[0]),
                            std::to_integer<unsigned>(bytes_[1]), std::to_integer<unsigned>(bytes_[2]),
                            std::to_integer<unsigned>(bytes_[3])));
  }
  header_ = read_header(bytes_);
  if (header_.version < 1 || header_.version > 7) {
    throw Error(fmt::format("Unsupported graph format version: {} (expected 1\u20137)", header_.version));
  }
  layout_ = layout_of(header_);
  // Every base section must fit before the checks below index into them; a layout whose end
  // saturated also fails here.
  if (length() < layout_.base_file_end) {
    throw Error(
        fmt::format("Graph file truncated: {} bytes, expected at least {}", length(), layout_.base_file_end));
  }
  // Each check walks every record once, so a bad value stops the open instead of turning up later
  // as an out-of-range read.
  check_node_coordinates(bytes_, layout_, header_.node_count, path_);
  check_forward_edges(bytes_, layout_, header_.node_count, header_.edge_count, path_);
  check_grid_cells(bytes_, layout_, grid_cell_count(header_.grid), header_.node_count, path_);
}

void GraphOpener::load_restrictions() {
  // Only from version 3 do the header bytes at 40, 48 and 52 hold the payload offset, the pair
  // count and the triple count.
  if (header_.version >= 3) {
    const auto offset = read_le<std::uint64_t>(bytes_, 40);
    const auto header_pairs = read_le<std::uint32_t>(bytes_, 48);
    const auto header_triples = read_le<std::uint32_t>(bytes_, 52);
    // An offset that points into the base sections or past the end is not followed; the graph
    // opens with empty lists and a warning.
    if (offset < layout_.base_file_end || offset >= length()) {
      log::warn(kLogTarget,
                "V3 graph {}: restriction_payload_offset {} invalid (base_file_end={}, len={}); "
                "header lists {} pairs + {} triples \u2014 "
                "turn restrictions were NOT loaded (routing behaves like unrestricted)",
                path_, offset, layout_.base_file_end, length(), header_pairs, header_triples);
    } else {
      read_restriction_payload(offset);
      // A count mismatch only warns: whatever part of the payload was read is kept and used.
      if (pairs_.size() != header_pairs || triples_.size() != header_triples) {
        log::warn(kLogTarget,
                  "V3 graph {}: restriction payload/header mismatch \u2014 "
                  "loaded {} pairs + {} triples vs header {} + {} "
                  "(file may be corrupt or from an incompatible writer)",
                  path_, pairs_.size(), triples_.size(), header_pairs, header_triples);
      }
    }
    // Sorting here gives the graph ordered lists whatever order the file stored them in.
    std::sort(pairs_.begin(), pairs_.end());
    std::sort(triples_.begin(), triples_.end());
    // Only pairs are range-checked, since they hold edge indices; triples hold OSM ids that are
    // compared, not used as indices.
    check_restriction_pairs(pairs_, header_.edge_count, path_);
  }
  log::info(kLogTarget,
            "Opened graph: {} nodes, {} edges, {}x{} grid, {} restriction pairs, {} OSM triples, {:.1f} MB",
            header_.node_count, header_.edge_count, header_.grid.rows, header_.grid.cols, pairs_.size(),
            triples_.size(), static_cast<double>(length()) / 1048576.0);
}

// Reads the pairs, then the triples, each only when its whole list lies in the file.
void GraphOpener::read_restriction_payload(std::uint64_t offset) {
  // Each count and each list is checked with range_fits before it is read, so a bad count cannot
  // lead past the end of the mapping.
  if (!range_fits(offset, 4, length())) return;
  const auto pair_count = read_le<std::uint32_t>(bytes_, offset);
  const std::uint64_t pairs_at = offset + 4;
  // Each pair is two 32-bit edge indices, 8 bytes; the 64-bit product cannot wrap for a 32-bit
  // count.
  const std::uint64_t pairs_size = std::uint64_t{pair_count} * 8;
  if (!range_fits(pairs_at, pairs_size, length())) {
    log::warn(kLogTarget,
              "V3 graph {}: restriction pairs truncated at offset {} (expected {} bytes past count)", path_,
              pairs_at, pairs_size);
    return;
  }
  pairs_.resize(pair_count);
  for (std::uint32_t i = 0; i < pair_count; ++i) {
    const std::uint64_t at = pairs_at + std::uint64_t{i} * 8;
    pairs_[i] = {read_le<std::uint32_t>(bytes_, at), read_le<std::uint32_t>(bytes_, at + 4)};
  }

  const std::uint64_t triple_count_at = pairs_at + pairs_size;
  // With the pairs read but no room left for a triple count, the pairs are kept and the triples
  // stay empty, with no warning.
  if (!range_fits(triple_count_at, 4, length())) return;
  const auto triple_count = read_le<std::uint32_t>(bytes_, triple_count_at);
  const std::uint64_t triples_at = triple_count_at + 4;
  // Each triple is 24 bytes, read whole as a RestrictionTriple.
  const std::uint64_t triples_size = std::uint64_t{triple_count} * 24;
  if (!range_fits(triples_at, triples_size, length())) {
    log::warn(kLogTarget,
              "V3 graph {}: restriction triples truncated at offset {} (expected {} bytes past count)", path_,
              triples_at, triples_size);
    return;
  }
  triples_.resize(triple_count);
  for (std::uint32_t i = 0; i < triple_count; ++i) {
    triples_[i] = read_le<RestrictionTriple>(bytes_, triples_at + std::uint64_t{i} * 24);
  }
}

bool GraphOpener::valid_reverse_block(std::uint64_t at) const {
  // The block is accepted only if its tag and both counts match the header, the whole block fits,
  // and the last first_in word equals E. The checks are ordered so that each read is known to be
  // in range before it happens.
  return range_fits(at, 12, length()) && has_magic(bytes_, at, "RCSR") &&
         read_le<std::uint32_t>(bytes_, at + 4) == header_.node_count &&
         read_le<std::uint32_t>(bytes_, at + 8) == header_.edge_count &&
         range_fits(at, reverse_block_size(), length()) &&
         read_le<std::uint32_t>(bytes_, at + 12 + std::uint64_t{header_.node_count} * 4) ==
             header_.edge_count;
}

ReverseCsr GraphOpener::build_reverse() const {
  log::info(kLogTarget, "Building reverse adjacency ({} edges)...", header_.edge_count);
  const auto started = std::chrono::steady_clock::now();
  // Builds the in-edge lists from the forward edge records and logs how long that took.
  ReverseCsr built(build_reverse_adjacency_from_mmap(bytes_, layout_.edges_at, header_.node_count,
                                                     header_.edge_count, layout_.node_record_size,
                                                     layout_.edge_record_size));
  const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
  log::info(kLogTarget, "Reverse adjacency built in {:.1f}ms", elapsed.count());
  return built;
}

ReverseCsr GraphOpener::settle_reverse() {
  const std::uint64_t at = reverse_block_at();
  if (at == 0) return build_reverse();
  // A block that fails these header checks is rebuilt with a warning, but one that passes them and
  // then fails check_embedded_reverse throws.
  if (!valid_reverse_block(at)) {
    log::warn(kLogTarget, "V4+ graph: embedded reverse CSR at offset {} invalid; rebuilding from forward CSR",
              at);
    return build_reverse();
  }
  check_embedded_reverse(bytes_, at, header_.node_count, header_.edge_count, path_);
  log::info(kLogTarget, "Reverse CSR: mmap-backed at offset {} (zero-copy, {} edges)", at,
            header_.edge_count);
  // The ReverseCsr reads the block straight from the mapping rather than copying it.
  return ReverseCsr(bytes_, at, header_.node_count);
}

bool GraphOpener::valid_main_component_block(std::uint64_t at) const {
  // Same pattern as the reverse block: tag, node count and bitset size must match, and the bitset
  // must fit after the 12-byte header.
  return range_fits(at, 12, length()) && has_magic(bytes_, at, "MCCM") &&
         read_le<std::uint32_t>(bytes_, at + 4) == header_.node_count &&
         read_le<std::uint32_t>(bytes_, at + 8) == bitset_size() &&
         range_fits(at + 12, bitset_size(), length());
}

MainComponent GraphOpener::settle_main_component(const ReverseCsr& reverse) {
  const std::uint64_t reverse_at = reverse_block_at();
  // The MCCM block is looked for only directly after an embedded reverse block, from version 5.
  if (header_.version >= 5 && reverse_at != 0) {
    // Saturating, so a huge reverse offset makes the block check fail rather than wrap to a small
    // offset.
    const std::uint64_t at = saturating_add(reverse_at, reverse_block_size());
    if (valid_main_component_block(at)) {
      main_component_block_at_ = at;
      const std::byte* bits = bytes_.data() + at + 12;
      std::uint64_t members = 0;
      // Counts members only for the log: whole bytes first, then the low `rest` bits of the last
      // partial byte, so that padding bits are not counted. With 10 nodes, one byte is counted
      // whole and the second is masked with 0b11.
      for (std::uint64_t byte = 0; byte < header_.node_count / 8; ++byte) {
        members += std::popcount(std::to_integer<unsigned>(bits[byte]));
      }
      if (const std::uint32_t rest = header_.node_count % 8; rest != 0) {
        members +=
            std::popcount(std::to_integer<unsigned>(bits[header_.node_count / 8]) & ((1U << rest) - 1));
      }
      log::info(kLogTarget, "Main SCC: mmap-backed bitset at offset {} \u2014 {} nodes ({:.1f}%)", at + 12,
                members, percent_of_nodes(members, header_.node_count));
      return MainComponent(bytes_, at + 12);
    }
    // Falls through to computing the component, which uses the reverse adjacency that was settled
    // earlier.
    log::warn(kLogTarget, "V5 graph {}: embedded main SCC at offset {} invalid; computing at open", path_,
              at);
  }
  return MainComponent(compute_main_component_from_mmap(bytes_, layout_.edges_at, header_.node_count,
                                                        header_.edge_count, layout_.node_record_size,
                                                        layout_.edge_record_size, reverse));
}

// TREF follows a valid MCCM block; in version 7 TNAM, TDST and TJXR may follow TREF, in
// that order, each one optional.
void GraphOpener::locate_label_pools() {
  // Label pools are looked for only from version 6 and only after a valid MCCM block, since their
  // position is found from that block's end.
  if (header_.version < 6 || !main_component_block_at_) return;
  // TREF would start right after the MCCM header and its bitset.
  const std::uint64_t ref_at = *main_component_block_at_ + 12 + bitset_size();
  const auto ref = locate_label_pool(bytes_, ref_at, {'T', 'R', 'E', 'F'});
  if (!ref) return;
  pools_[0] = ref->pool;
  // Version 6 has only TREF.
  if (header_.version < 7) return;
  std::uint64_t cursor = ref->end;
  const std::array<std::array<char, 4>, 3> later = {
      {{'T', 'N', 'A', 'M'}, {'T', 'D', 'S', 'T'}, {'T', 'J', 'X', 'R'}}};
  // A missing pool leaves the cursor where it was, so the next tag is tried at the same position;
  // pools that are not found keep their default value.
  for (std::size_t i = 0; i < later.size(); ++i) {
    if (const auto pool = locate_label_pool(bytes_, cursor, later[i])) {
      pools_[i + 1] = pool->pool;
      cursor = pool->end;
    }
  }
}

MappedGraph GraphOpener::finish(ReverseCsr reverse, MainComponent component) {
  MappedGraph graph(std::move(file_), header_.version, header_.node_count, header_.edge_count, layout_,
                    header_.grid, header_.long_length_count, std::move(reverse), std::move(component));
  graph.restriction_pairs_ = std::move(pairs_);
  graph.restriction_triples_ = std::move(triples_);
  // Must come after the two moves above, because it builds the per-node flags from the lists now
  // held by the graph.
  graph.mark_restricted_nodes();
  graph.ref_pool_ = pools_[0];
  graph.name_pool_ = pools_[1];
  graph.dest_pool_ = pools_[2];
  graph.exit_ref_pool_ = pools_[3];
  return graph;
}

// The path string is kept for the integrity errors and the warnings logged while opening.
MappedGraph MappedGraph::open(const std::filesystem::path& path) {
  std::string shown = path.string();
  MappedFile file =
      MappedFile::map(path, "Failed to open graph file: " + shown, "Failed to memory-map graph file");
  GraphOpener opener(std::move(shown), std::move(file));
  opener.check_fixed_part();
  // Restrictions are loaded after the fixed part, because their payload offset is checked against
  // the base file end that layout_ holds.
  opener.load_restrictions();
  ReverseCsr reverse = opener.settle_reverse();
  MainComponent component = opener.settle_main_component(reverse);
  opener.locate_label_pools();
  return opener.finish(std::move(reverse), std::move(component));
}

}  // namespace ventaro_routing::graph
