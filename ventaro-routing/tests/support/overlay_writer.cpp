/*
 * Serialises an OverlaySpec into an in-memory overlay image, one section after another.
 * build_overlay writes the header, cluster table, member lists, portals, candidates, zero padding,
 * adjacency lists and trailing bytes in that order. It records where each section starts in the
 * OverlayImage, so a test can overwrite single fields with put_u32 or put_u64 before write() saves
 * the bytes to a TempFile.
 */
#include "overlay_writer.hpp"

#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends one packed little-endian value.
template <class T>
void append(Bytes& out, T value) {
  // Grows the buffer and copies the value's raw bytes, so fields are packed with no alignment
  // padding and are stored in host byte order.
  const auto at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

// Eight 4-byte fields followed by eight zero words make 64 bytes, which is the offset
// cluster_record_at(0) gives for the first cluster record.
void put_header(Bytes& out, const OverlaySpec& spec) {
  append<std::uint32_t>(out, 0x4E495053);  // "SPIN"
  append<std::uint32_t>(out, spec.version);
  append<std::uint32_t>(out, spec.graph_node_count);
  append<std::uint32_t>(out, spec.graph_edge_count);
  append<std::uint32_t>(out, 0);
  append<std::uint32_t>(out, static_cast<std::uint32_t>(spec.clusters.size()));
  append<std::uint32_t>(out, static_cast<std::uint32_t>(spec.portals.size()));
  append<std::uint32_t>(out, static_cast<std::uint32_t>(spec.candidates.size()));
  for (int i = 0; i < 8; ++i) append<std::uint32_t>(out, 0);
}

// Each record is 32 bytes (two floats, member count, zero word, list offset, zero 8-byte word),
// matching the stride of cluster_record_at. Offsets advance 4 bytes per member: with members_at
// 128 and clusters of 2 and 1 members, the lists start at 128 and 136.
void put_cluster_table(Bytes& out, const OverlaySpec& spec, std::uint64_t members_at) {
  std::uint64_t next_list = members_at;
  for (const auto& cluster : spec.clusters) {
    append(out, cluster.lat);
    append(out, cluster.lon);
    append(out, static_cast<std::uint32_t>(cluster.members.size()));
    append<std::uint32_t>(out, 0);
    append(out, next_list);
    append<std::uint64_t>(out, 0);
    next_list += 4 * cluster.members.size();
  }
}

// Each candidate record is 48 bytes, and the country mask fills its last 8.
void put_candidate(Bytes& out, const OverlayCandidateSpec& candidate) {
  append(out, candidate.reserved[0]);
  append(out, candidate.reserved[1]);
  append(out, candidate.exit_node);
  append(out, candidate.entry_node);
  append(out, candidate.car_distance_cost);
  append(out, candidate.car_time_cost);
  append(out, candidate.ev_cost);
  append(out, candidate.reserved_costs[0]);
  append(out, candidate.reserved_costs[1]);
  append<std::uint32_t>(out, 0);
  append(out, candidate.country_mask);
}

void put_adjacency(Bytes& out, const OverlaySpec& spec) {
  append(out, static_cast<std::uint32_t>(spec.clusters.size()));
  for (std::size_t cluster = 0; cluster < spec.clusters.size(); ++cluster) {
    if (cluster >= spec.adjacency.size()) {
      append<std::uint32_t>(out, 0);
      continue;
    }
    const auto& arcs = spec.adjacency[cluster];
    append(out, static_cast<std::uint32_t>(arcs.size()));
    for (const auto& [neighbour, candidate] : arcs) {
      append(out, neighbour);
      append(out, candidate);
    }
  }
}

}  // namespace

void OverlayImage::put_u32(std::uint64_t offset, std::uint32_t value) {
  // Testing offset first keeps bytes.size() - offset from wrapping around. With 100 bytes, offset
  // 97 throws because 4 bytes do not fit in the 3 that are left.
  if (offset > bytes.size() || sizeof value > bytes.size() - offset) throw std::out_of_range("put_u32");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void OverlayImage::put_u64(std::uint64_t offset, std::uint64_t value) {
  if (offset > bytes.size() || sizeof value > bytes.size() - offset) throw std::out_of_range("put_u64");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

OverlayImage build_overlay(const OverlaySpec& spec) {
  OverlayImage image;
  auto& out = image.bytes;
  put_header(out, spec);
  // The member lists start right after the last cluster record, and the table needs this offset to
  // compute each list's position.
  image.members_at = OverlayImage::cluster_record_at(spec.clusters.size());
  put_cluster_table(out, spec, image.members_at);
  for (const auto& cluster : spec.clusters) {
    for (const auto member : cluster.members) append(out, member);
  }
  // Each portal takes 24 bytes: its five values and a zero word.
  image.portals_at = out.size();
  for (const auto& portal : spec.portals) {
    for (const auto value : portal) append(out, value);
    append<std::uint32_t>(out, 0);
  }
  image.candidates_at = out.size();
  for (const auto& candidate : spec.candidates) put_candidate(out, candidate);
  // Zero-fills up to the next multiple of 8 (for example, 140 becomes 144) so the adjacency
  // section starts aligned.
  out.resize((out.size() + 7) / 8 * 8);
  image.adjacency_at = out.size();
  put_adjacency(out, spec);
  image.bytes.insert(image.bytes.end(), spec.trailing.begin(), spec.trailing.end());
  return image;
}

TempFile OverlayImage::write() const { return TempFile::with_bytes(bytes, ".spin"); }

TempFile write_overlay(const OverlaySpec& spec) { return build_overlay(spec).write(); }

}  // namespace test_support
