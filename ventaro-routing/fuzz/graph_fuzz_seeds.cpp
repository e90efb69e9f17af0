// Writes small valid graph files of every version into a directory, as the fuzzer's
// starting corpus: graph_fuzz_seeds DIR

#include <filesystem>
#include <fstream>
#include <iostream>

#include "graph_writer.hpp"

int main(int argc, char** argv) {
  // Takes exactly one argument, the output directory; any other count prints usage and exits with
  // 2.
  if (argc != 2) {
    std::cerr << "usage: graph_fuzz_seeds DIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // Also creates missing parent directories, and does nothing when the directory already exists.
  std::filesystem::create_directories(dir);
  // Writes fourteen files: versions 1 to 7, each with and without trailing blocks.
  for (std::uint32_t version = 1; version <= 7; ++version) {
    for (const bool blocks : {true, false}) {
      test_support::GraphWriter writer(version);
      writer.add_node(48.100f, 11.500f);
      writer.add_node(48.101f, 11.500f);
      writer.add_node(48.100f, 11.521f);
      writer.add_node(48.112f, 11.502f);
      writer.add_edge(0, 1, 100.0f);
      writer.add_edge(1, 0, 100.0f);
      writer.add_edge(1, 2, 7000.0f);
      writer.add_edge(2, 0, 80.0f);
      writer.add_edge(2, 3, 90.0f);
      // Label fields are 1-based indices into the pools set below, with 0 meaning none: ref 1 is
      // "A9" and dest 2 is "South".
      writer.edge(0).ref_label = 1;
      writer.edge(0).name_label = 1;
      writer.edge(2).dest_label = 2;
      writer.node(1).exit_ref_label = 1;
      // The pair is (incoming edge, outgoing edge); edge 0 ends at node 1, where edge 2 leaves, so
      // it forbids the turn 0 to 1 to 2.
      writer.add_restriction_pair(0, 2).add_restriction_triple(1000, 1001, 1002);
      writer.label_pool(test_support::LabelPoolKind::ref, {"A9", "B2"});
      writer.label_pool(test_support::LabelPoolKind::name, {"Main"});
      writer.label_pool(test_support::LabelPoolKind::dest, {"North", "South"});
      writer.label_pool(test_support::LabelPoolKind::exit_ref, {"12"});
      writer.trailing_blocks(blocks);
      const auto image = writer.build();
      // Version 3, for example, gives v3-blocks.vtrg and v3.vtrg.
      std::ofstream out(dir / ("v" + std::to_string(version) + (blocks ? "-blocks" : "") + ".vtrg"),
                        std::ios::binary);
      out.write(reinterpret_cast<const char*>(image.bytes.data()),
                static_cast<std::streamsize>(image.bytes.size()));
    }
  }
  return 0;
}
