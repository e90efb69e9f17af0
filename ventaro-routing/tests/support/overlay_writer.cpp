#include "overlay_writer.hpp"

#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

class ByteSink {
 public:
  explicit ByteSink(std::vector<std::uint8_t>& out) : out_(out) {}

  template <class T>
  void put(T value) {
    const auto at = out_.size();
    out_.resize(at + sizeof(T));
    std::memcpy(out_.data() + at, &value, sizeof(T));
  }
  void pad_to_multiple_of(std::size_t alignment) {
    out_.resize((out_.size() + alignment - 1) / alignment * alignment);
  }
  [[nodiscard]] std::uint64_t size() const { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

void put_header(ByteSink& sink, const OverlaySpec& spec) {
  sink.put<std::uint32_t>(0x4E495053);  // "SPIN"
  sink.put<std::uint32_t>(spec.version);
  sink.put<std::uint32_t>(spec.graph_node_count);
  sink.put<std::uint32_t>(spec.graph_edge_count);
  sink.put<std::uint32_t>(0);
  sink.put<std::uint32_t>(static_cast<std::uint32_t>(spec.clusters.size()));
  sink.put<std::uint32_t>(static_cast<std::uint32_t>(spec.portals.size()));
  sink.put<std::uint32_t>(static_cast<std::uint32_t>(spec.candidates.size()));
  for (int i = 0; i < 8; ++i) sink.put<std::uint32_t>(0);
}

void put_cluster_table(ByteSink& sink, const OverlaySpec& spec, std::uint64_t members_at) {
  std::uint64_t next_list = members_at;
  for (const auto& cluster : spec.clusters) {
    sink.put(cluster.lat);
    sink.put(cluster.lon);
    sink.put(static_cast<std::uint32_t>(cluster.members.size()));
    sink.put<std::uint32_t>(0);
    sink.put(next_list);
    sink.put<std::uint64_t>(0);
    next_list += 4 * cluster.members.size();
  }
}

void put_candidate(ByteSink& sink, const OverlayCandidateSpec& candidate) {
  sink.put(candidate.reserved[0]);
  sink.put(candidate.reserved[1]);
  sink.put(candidate.exit_node);
  sink.put(candidate.entry_node);
  sink.put(candidate.car_distance_cost);
  sink.put(candidate.car_time_cost);
  sink.put(candidate.ev_cost);
  sink.put(candidate.reserved_costs[0]);
  sink.put(candidate.reserved_costs[1]);
  sink.put<std::uint32_t>(0);
  sink.put(candidate.country_mask);
}

void put_adjacency(ByteSink& sink, const OverlaySpec& spec) {
  sink.put(static_cast<std::uint32_t>(spec.clusters.size()));
  for (std::size_t cluster = 0; cluster < spec.clusters.size(); ++cluster) {
    if (cluster >= spec.adjacency.size()) {
      sink.put<std::uint32_t>(0);
      continue;
    }
    const auto& arcs = spec.adjacency[cluster];
    sink.put(static_cast<std::uint32_t>(arcs.size()));
    for (const auto& [neighbour, candidate] : arcs) {
      sink.put(neighbour);
      sink.put(candidate);
    }
  }
}

}  // namespace

void OverlayImage::put_u32(std::uint64_t offset, std::uint32_t value) {
  if (offset > bytes.size() || sizeof value > bytes.size() - offset) throw std::out_of_range("put_u32");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void OverlayImage::put_u64(std::uint64_t offset, std::uint64_t value) {
  if (offset > bytes.size() || sizeof value > bytes.size() - offset) throw std::out_of_range("put_u64");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

OverlayImage build_overlay(const OverlaySpec& spec) {
  OverlayImage image;
  ByteSink sink(image.bytes);
  put_header(sink, spec);
  image.members_at = OverlayImage::cluster_record_at(spec.clusters.size());
  put_cluster_table(sink, spec, image.members_at);
  for (const auto& cluster : spec.clusters) {
    for (const auto member : cluster.members) sink.put(member);
  }
  image.portals_at = sink.size();
  for (const auto& portal : spec.portals) {
    for (const auto value : portal) sink.put(value);
    sink.put<std::uint32_t>(0);
  }
  image.candidates_at = sink.size();
  for (const auto& candidate : spec.candidates) put_candidate(sink, candidate);
  sink.pad_to_multiple_of(8);
  image.adjacency_at = sink.size();
  put_adjacency(sink, spec);
  image.bytes.insert(image.bytes.end(), spec.trailing.begin(), spec.trailing.end());
  return image;
}

TempFile OverlayImage::write() const { return TempFile::with_bytes(bytes, ".spin"); }

TempFile write_overlay(const OverlaySpec& spec) { return build_overlay(spec).write(); }

}  // namespace test_support
