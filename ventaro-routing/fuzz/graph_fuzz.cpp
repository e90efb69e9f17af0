// libFuzzer target: arbitrary bytes as a graph file. Whatever opens must answer every
// accessor, label lookup and nearest-node search without reading outside the map.

#include <spdlog/sinks/null_sink.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"
#include "ventaro_routing/log.hpp"

namespace {

using ventaro_routing::graph::MappedGraph;

// An in-memory file that the opener maps through its /proc path.
struct MemoryFile {
  // memfd_create makes an anonymous in-memory file. Opening its /proc/self/fd path reaches the
  // same contents.
  int fd = ::memfd_create("fuzz-graph", 0);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  void replace(const std::uint8_t* data, std::size_t size) const {
    // Truncating first drops the bytes of a longer earlier input. If the write fails the process
    // aborts, since the run would otherwise test stale data.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  }
};

void exercise_labels(const MappedGraph& graph, std::uint32_t label) {
  // The list takes 0, 1, the label's own index, the next index and the largest value, so both ends
  // and a neighbour are probed. label + 1 wraps to 0 when label is the maximum.
  for (const std::uint32_t index : {0u, 1u, label, label + 1, std::numeric_limits<std::uint32_t>::max()}) {
    (void)graph.ref_label_utf8(index);
    (void)graph.name_label_utf8(index);
    (void)graph.dest_label_utf8(index);
    (void)graph.dest_ref_label_utf8(index);
  }
}

void exercise_node(const MappedGraph& graph, std::uint32_t node) {
  (void)graph.osm_id(node);
  (void)graph.node_kind(node);
  (void)graph.node_exit_ref_label_utf8(node);
  (void)graph.is_routable(node);
  for (const std::uint32_t index : graph.out_edge_range(node)) {
    const auto edge = graph.edge(index);
    // An edge listed among node's outgoing edges must have node as its source. Aborting makes
    // libFuzzer report the input as a crash.
    if (graph.edge_source(index) != node && graph.out_degree(node) > 0) std::abort();
    (void)graph.find_edge(node, edge.target);
    exercise_labels(graph, edge.ref_label);
    exercise_labels(graph, edge.name_label);
    exercise_labels(graph, edge.dest_label);
  }
  for (const auto in : graph.in_edges(node)) {
    (void)graph.edge(in.edge);
    (void)graph.incoming_edge_idx_from_source_osm(node, graph.osm_id(in.source));
  }
  const auto [lat, lon] = graph.node_lat_lon(node);
  const auto any = [](std::uint32_t) { return true; };
  // The two searches use different filters, centres and radii, so they reach different parts of
  // the grid lookup.
  const auto routable = [&graph](std::uint32_t n) { return graph.is_routable(n); };
  (void)graph.find_nearest(any, lat, lon, 1000.0);
  (void)graph.find_nearest(routable, lat + 0.01, lon - 0.01, 1e5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The memory file and the null log sink are set up once per process and then reused for every
  // input.
  static const MemoryFile file = [] {
    ventaro_routing::log::set_sink(std::make_shared<spdlog::sinks::null_sink_mt>());
    return MemoryFile{};
  }();
  file.replace(data, size);
  try {
    const MappedGraph graph = MappedGraph::open(file.path);
    // At most 64 nodes are exercised, which keeps each input quick.
    const std::uint32_t nodes = std::min<std::uint32_t>(graph.node_count(), 64);
    for (std::uint32_t node = 0; node < nodes; ++node) exercise_node(graph, node);
    // The final search starts at the centre of the grid's first cell with an unbounded radius, so
    // it may visit every cell.
    const auto& grid = graph.grid();
    (void)graph.find_nearest([](std::uint32_t) { return true; }, grid.origin_lat + 0.5 * grid.cell_size_deg,
                             grid.origin_lon + 0.5 * grid.cell_size_deg,
                             std::numeric_limits<double>::infinity());
  } catch (const ventaro_routing::Error&) {
  }
  return 0;
}
