// libFuzzer target: arbitrary bytes as an overlay file, opened against a small graph;
// whatever opens is then read through every lookup.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz_graph.hpp"
#include "spine_overlay/overlay.hpp"
#include "ventaro_routing/error.hpp"
#include "ventaro_routing/graph.hpp"

namespace {

// Built once at initialization and shared by every input. graph_file is declared before graph, so
// the file is destroyed only after the mapping of it.
struct Fixture {
  test_support::TempFile graph_file;
  ventaro_routing::graph::MappedGraph graph;
  test_support::TempFile overlay_file{".spin"};
};

std::unique_ptr<Fixture> fixture;

// Calls every accessor so each lookup runs on whatever overlay opened; the sum has no meaning
// beyond that.
std::uint64_t read_everything(const spine_overlay::SpineOverlay& overlay) {
  std::uint64_t sum = overlay.node_count() + overlay.edge_count() + overlay.portals().size();
  for (std::uint32_t cluster = 0; cluster < overlay.cluster_count(); ++cluster) {
    sum += static_cast<std::uint64_t>(overlay.centroid(cluster).lat != 0.0F);
    for (const auto node : overlay.members(cluster)) sum += overlay.cluster_of(node).value_or(0);
    for (const auto& arc : overlay.macro_adjacency(cluster)) {
      sum += overlay.macro_adjacency(arc.neighbour).size();
      // Adjacency candidate indices are not checked at open, and candidate() uses at(), so the
      // index is bounded first.
      if (arc.candidate < overlay.candidate_count()) sum += overlay.candidate(arc.candidate).exit_node;
    }
  }
  for (const auto& candidate : overlay.candidates()) {
    // open has checked that every exit and entry node is below the graph's node count.
    sum += fixture->graph.out_degree(candidate.exit_node) + fixture->graph.out_degree(candidate.entry_node);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto graph_file = overlay_fuzz::six_node_line().write();
  auto graph = ventaro_routing::graph::MappedGraph::open(graph_file.path());
  fixture.reset(new Fixture{std::move(graph_file), std::move(graph)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    // The inner block closes the stream, so the bytes are flushed before open maps the file.
    std::ofstream out(fixture->overlay_file.path(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A check rejecting the input is the expected outcome; any other exception or a crash is what
  // the fuzzer reports.
  try {
    const auto overlay = spine_overlay::SpineOverlay::open(fixture->overlay_file.path(), fixture->graph);
    // volatile, so the reads are not removed as unused.
    volatile std::uint64_t sink = read_everything(overlay);
    (void)sink;
  } catch (const ventaro_routing::Error&) {
  }
  return 0;
}
