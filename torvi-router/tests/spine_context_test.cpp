/*
 * Tests loading the spine routing context from a graph file, an overlay file and an optional
 * charger JSON file. The fixture writes a three-node graph and a matching two-cluster overlay to
 * temporary files. Each test loads them through SpineRoutingContext and checks the loaded counts,
 * the parsed charger records, the log lines, or the chain of messages in the error a failed load
 * throws. The overlay spec stays in the fixture, so a test can change it and write a mismatching
 * or corrupt copy.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "demo_network.hpp"
#include "graph_writer.hpp"
#include "log_capture.hpp"
#include "overlay_writer.hpp"
#include "torvi_router/spine.hpp"
#include "ventaro_routing/error.hpp"

namespace torvi_router {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Writes the string's bytes to a temporary file with a .json suffix, which serves as the charger
// station input.
test_support::TempFile text_file(const std::string& text) {
  return test_support::TempFile::with_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ".json");
}

class SpineContextTest : public ::testing::Test {
 protected:
  // Three nodes lie on one meridian 0.01 degrees apart, joined by two edges. The overlay spec
  // states the same counts, 3 nodes and 2 edges, so the load's graph match check passes. It has
  // one cluster at each end and one candidate from node 0 to node 2.
  SpineContextTest() {
    test_support::GraphWriter writer(7);
    writer.add_node(48.0F, 11.0F);
    writer.add_node(48.01F, 11.0F);
    writer.add_node(48.02F, 11.0F);
    writer.add_edge(0, 1, 1100.0F);
    writer.add_edge(1, 2, 1100.0F);
    graph_ = writer.write();
    overlay_spec_.graph_node_count = 3;
    overlay_spec_.graph_edge_count = 2;
    overlay_spec_.clusters = {{48.0F, 11.0F, {0}}, {48.02F, 11.0F, {2}}};
    overlay_spec_.candidates = {{.exit_node = 0, .entry_node = 2, .ev_cost = 10.0F}};
    overlay_spec_.adjacency = {{{1, 0}}, {{0, 0}}};
    overlay_ = test_support::write_overlay(overlay_spec_);
  }

  // Runs the load and returns the error's message chain, outermost context first. A load that
  // throws nothing returns the single marker "(loaded)", so any chain comparison then fails
  // visibly.
  static std::vector<std::string> chain_of(const std::function<void()>& load) {
    try {
      load();
    } catch (const ventaro_routing::Error& error) {
      return error.chain();
    }
    return {"(loaded)"};
  }

  // Declared first, so it captures every message from the fixture's construction on; the tests
  // read them back by logger name.
  test_support::LogCapture log_;
  test_support::TempFile graph_;
  test_support::OverlaySpec overlay_spec_;
  test_support::TempFile overlay_;
};

TEST_F(SpineContextTest, LoadsGraphOverlayAndStationsInFileOrder) {
  // One record is an object with named fields and the other a positional array. Both forms must
  // parse, and the chargers keep their file order: id 7, then id 3.
  const auto stations = text_file(R"([
    {"id": 7, "source": "s", "lat": 48.0, "lon": 11.0, "is_fast_ac": false, "is_fast_dc": true,
     "plug_types": "ccs", "connector_offers": [["ccs", 2, 150]]},
    [3, "s", 48.02, 11.0, 50, [], null, null, "op", null, null, true, false, null, null, null, null]
  ])");
  const auto context =
      SpineRoutingContext::load_with_chargers(graph_.path(), overlay_.path(), stations.path());
  EXPECT_EQ(context->graph.node_count(), 3U);
  EXPECT_EQ(context->overlay.cluster_count(), 2U);
  ASSERT_EQ(context->chargers.size(), 2U);
  EXPECT_EQ(context->chargers[0].id, 7);
  EXPECT_EQ(context->chargers[0].plug_types, "ccs");
  EXPECT_TRUE(context->chargers[0].is_fast_dc);
  EXPECT_EQ(context->chargers[1].id, 3);
  EXPECT_EQ(context->chargers[1].operator_, "op");
  // The load writes exactly one line to the spine logger, and that line carries the record count.
  EXPECT_THAT(log_.messages("torvi_router::spine"), ElementsAre("Loaded 2 charger records"));
}

TEST_F(SpineContextTest, EmptyStationFileLoadsNoStations) {
  const auto stations = text_file("[]");
  const auto context =
      SpineRoutingContext::load_with_chargers(graph_.path(), overlay_.path(), stations.path());
  EXPECT_TRUE(context->chargers.empty());
  EXPECT_THAT(log_.messages("torvi_router::spine"), ElementsAre("Loaded 0 charger records"));
}

TEST_F(SpineContextTest, WithoutStationFilePlanningIsDisabled) {
  // Loading without a station file leaves the charger list empty and logs that charge stop
  // planning is off.
  const auto context = SpineRoutingContext::load(graph_.path(), overlay_.path());
  EXPECT_TRUE(context->chargers.empty());
  EXPECT_THAT(log_.messages("torvi_router::spine"),
              ElementsAre("No charger overlay file specified; charge stop planning disabled"));
}

TEST_F(SpineContextTest, EachFileFailureCarriesItsContextLine) {
  // The path lies inside a directory that does not exist, so every attempt to open it fails.
  const auto missing = std::filesystem::temp_directory_path() / "no-such-dir" / "x.bin";
  const auto g = graph_.path().string();
  const auto o = overlay_.path().string();

  // A graph open failure gives the load's context line, then the graph reader's own line, then a
  // third, OS-level cause that is only counted here.
  auto chain = chain_of([&] { SpineRoutingContext::load(missing, overlay_.path()); });
  ASSERT_EQ(chain.size(), 3U);
  EXPECT_EQ(chain[0], "open global graph " + missing.string());
  EXPECT_EQ(chain[1], "Failed to open graph file: " + missing.string());

  // The overlay reader names a file it cannot open itself, so the line appears twice.
  chain = chain_of([&] { SpineRoutingContext::load(graph_.path(), missing); });
  ASSERT_EQ(chain.size(), 3U);
  EXPECT_EQ(chain[0], "open spine overlay " + missing.string());
  EXPECT_EQ(chain[1], "open spine overlay " + missing.string());
  EXPECT_THAT(chain[2], HasSubstr("No such file or directory"));

  // Zeroing the first four bytes spoils the magic. The reader's message then directly follows the
  // context line and ends the chain.
  auto bad_magic = test_support::build_overlay(overlay_spec_);
  bad_magic.put_u32(0, 0);
  const auto bad_overlay = bad_magic.write();
  EXPECT_THAT(chain_of([&] { SpineRoutingContext::load(graph_.path(), bad_overlay.path()); }),
              ElementsAre("open spine overlay " + bad_overlay.path().string(),
                          "spine overlay: bad magic (expected SPIN)"));

  // The overlay now claims 3 edges while the graph has 2, so it fails the match check. The message
  // prints both pairs of counts.
  overlay_spec_.graph_edge_count = 3;
  const auto other_graph_overlay = test_support::write_overlay(overlay_spec_);
  EXPECT_THAT(chain_of([&] { SpineRoutingContext::load(graph_.path(), other_graph_overlay.path()); }),
              ElementsAre("open spine overlay " + other_graph_overlay.path().string(),
                          "spine overlay does not match loaded graph (overlay nodes 3 edges 3, graph 3 2)"));

  // A JSON object stands where an array of records is expected, so parsing fails and the last
  // message gives the parser's position.
  const auto stations = text_file(R"({"id": 1})");
  const auto s = stations.path().string();
  EXPECT_THAT(chain_of([&] { SpineRoutingContext::load_with_chargers(g, o, stations.path()); }),
              ElementsAre("load charger overlay " + s, "Failed to parse charger overlay records: " + s,
                          "invalid type: map, expected a sequence at line 1 column 1"));

  // A missing charger file fails while reading, before any parsing, so the second line differs
  // from the parse case.
  chain = chain_of([&] { SpineRoutingContext::load_with_chargers(g, o, missing); });
  ASSERT_EQ(chain.size(), 3U);
  EXPECT_EQ(chain[0], "load charger overlay " + missing.string());
  EXPECT_EQ(chain[1], "Failed to read charger overlay records: " + missing.string());
}

TEST(DemoNetwork, LoadsAsARoutingContext) {
  // The process id keeps this directory apart from other test processes running at the same time.
  const auto directory =
      std::filesystem::temp_directory_path() / ("demo-network-" + std::to_string(::getpid()));
  const auto files = test_support::write_demo_network(directory);
  const auto context = SpineRoutingContext::load_with_chargers(files.graph, files.overlay, files.chargers);
  // The directory is removed right after a successful load, before any expectation runs; the
  // checks below use only the loaded context.
  std::filesystem::remove_all(directory);
  EXPECT_EQ(context->graph.node_count(), 1600U);
  EXPECT_EQ(context->overlay.cluster_count(), 16U);
  EXPECT_EQ(context->overlay.candidate_count(), 48U);
  EXPECT_EQ(context->chargers.size(), 6U);
}

}  // namespace
}  // namespace torvi_router
