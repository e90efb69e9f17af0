// The real server loading its routing context at start-up: the load lines on a good
// start, and the start-up error report with status 1 for each kind of bad file.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "graph_writer.hpp"
#include "net.hpp"
#include "overlay_writer.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

// Copies the bytes into a string, the form TempDir::write is given here.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Four nodes northwards, 1.1 km apart, roads both ways.
test_support::GraphWriter four_nodes_in_a_row() {
  // Nodes 0 to 3 sit at latitudes 48.00 to 48.03. Forward edges 0->1, 1->2 and 2->3 come first,
  // then 3->2, 2->1 and 1->0, making six edges of 1100 m each.
  test_support::GraphWriter writer(7);
  for (std::uint32_t i = 0; i < 4; ++i) writer.add_node(48.0F + 0.01F * static_cast<float>(i), 11.0F);
  for (std::uint32_t i = 0; i < 3; ++i) writer.add_edge(i, i + 1, 1100.0F);
  for (std::uint32_t i = 3; i > 0; --i) writer.add_edge(i, i - 1, 1100.0F);
  return writer;
}

class StartupRoutingContext : public ::testing::Test {
 protected:
  // The overlay spec states the graph's 4 nodes and 6 edges, so the server's match check accepts
  // it. Its two clusters hold two nodes each, with a candidate each way between nodes 1 and 2. The
  // station file mixes object and positional records, three in all.
  StartupRoutingContext() {
    graph_ = dir_.write("graph.bin", as_text(four_nodes_in_a_row().build().bytes));
    overlay_spec_.graph_node_count = 4;
    overlay_spec_.graph_edge_count = 6;
    overlay_spec_.clusters = {{48.005F, 11.0F, {0, 1}}, {48.025F, 11.0F, {2, 3}}};
    overlay_spec_.candidates = {{.exit_node = 1, .entry_node = 2, .ev_cost = 400.0F},
                                {.exit_node = 2, .entry_node = 1, .ev_cost = 400.0F}};
    overlay_spec_.adjacency = {{{1, 0}}, {{0, 1}}};
    overlay_ = dir_.write("overlay.bin", as_text(test_support::build_overlay(overlay_spec_).bytes));
    stations_ = dir_.write("stations.json", R"([
      {"id": 1, "source": "t", "lat": 48.0, "lon": 11.0, "is_fast_ac": false, "is_fast_dc": true},
      {"id": 2, "source": "t", "lat": 48.01, "lon": 11.0, "is_fast_ac": true, "is_fast_dc": false},
      [3, "t", 48.02, 11.0, 50, [["ccs", 2, 50]], null, null, null, null, "ccs", false, true, null, null, null, null]
    ])");
  }

  // Builds the command line: a fresh loopback port so parallel runs do not clash, the three file
  // paths, and the temporary directory as config directory. --charger-json is added only when a
  // station file is given. NO_COLOR is set and TORVI_LOG unset, so the matched log text has no
  // colour codes or custom log settings.
  test_support::ProcessOptions options(const std::filesystem::path& graph,
                                       const std::filesystem::path& overlay,
                                       const std::optional<std::filesystem::path>& stations) const {
    test_support::ProcessOptions options;
    options.args = {"--bind",       "127.0.0.1:" + std::to_string(test_support::unused_loopback_port()),
                    "--graph",      graph.string(),
                    "--overlay",    overlay.string(),
                    "--config-dir", dir_.path().string()};
    if (stations) {
      options.args.push_back("--charger-json");
      options.args.push_back(stations->string());
    }
    options.environment.set("NO_COLOR", "1").unset("TORVI_LOG");
    return options;
  }

  // Starts the server, waits for it to listen, and returns what it logged by then.
  std::string started_log(const std::optional<std::filesystem::path>& stations) const {
    // The server is killed as soon as it announces listening, and its output up to then is taken
    // before the kill.
    test_support::Process server(TORVI_SERVER_BINARY, options(graph_, overlay_, stations));
    const bool listening = server.wait_for_out("torvi-router-server listening on", 20s);
    const auto out = server.out();
    server.kill();
    // If listening never appeared within 20 s, both output streams are printed to show why.
    EXPECT_TRUE(listening) << out << server.err();
    return out;
  }

  // Runs the server to its end on files that must stop it; expects status 1 and no serving.
  std::string failed_report(const std::filesystem::path& graph, const std::filesystem::path& overlay,
                            const std::optional<std::filesystem::path>& stations) const {
    // run waits up to 20 s for the process to end. An exit status other than 1, or any listening
    // line, means the bad file did not stop start-up.
    const auto result = test_support::run(TORVI_SERVER_BINARY, options(graph, overlay, stations), 20s);
    EXPECT_EQ(result.status.code, 1) << result.err;
    EXPECT_EQ(result.out.find("listening on"), std::string::npos) << result.out;
    return result.err;
  }

  // Holds every file the tests write and also serves as the server's config directory.
  test_support::TempDir dir_;
  test_support::OverlaySpec overlay_spec_;
  std::filesystem::path graph_;
  std::filesystem::path overlay_;
  std::filesystem::path stations_;
};

TEST_F(StartupRoutingContext, LogsTheLoadsBeforeListening) {
  // The graph line must precede the charger line, and the charger line the listening line, so both
  // loads finish before the server accepts connections.
  const auto out = started_log(stations_);
  const auto graph_line = out.find("ventaro_routing::graph: Opened graph: 4 nodes, 6 edges");
  const auto stations_line = out.find(" INFO torvi_router::spine: Loaded 3 charger records\n");
  const auto listening_line = out.find("torvi-router-server listening on");
  ASSERT_NE(graph_line, std::string::npos) << out;
  ASSERT_NE(stations_line, std::string::npos) << out;
  EXPECT_LT(graph_line, stations_line);
  EXPECT_LT(stations_line, listening_line);
}

TEST_F(StartupRoutingContext, WithoutStationFileSaysPlanningIsOff) {
  const auto out = started_log(std::nullopt);
  EXPECT_NE(
      out.find(
          " INFO torvi_router::spine: No charger overlay file specified; charge stop planning disabled\n"),
      std::string::npos)
      << out;
}

TEST_F(StartupRoutingContext, BadFilesEndStartUpWithTheReport) {
  const auto missing = dir_.path() / "missing.bin";
  const auto g = graph_.string();
  const auto o = overlay_.string();

  // The expected text is the whole error stream: the outer context, a blank line, then the
  // numbered causes down to the OS error.
  EXPECT_EQ(failed_report(missing, overlay_, stations_),
            "Error: open global graph " + missing.string() +
                "\n\nCaused by:\n    0: Failed to open graph file: " + missing.string() +
                "\n    1: No such file or directory (os error 2)\n");

  // The overlay reader adds its own context with the path, so cause 0 repeats the outer line.
  EXPECT_EQ(failed_report(graph_, missing, stations_),
            "Error: open spine overlay " + missing.string() + "\n\nCaused by:\n    0: open spine overlay " +
                missing.string() + "\n    1: No such file or directory (os error 2)\n");

  // Passing the graph file as the overlay fails the magic check, and a single cause is printed
  // without a number.
  EXPECT_EQ(
      failed_report(graph_, graph_, stations_),
      "Error: open spine overlay " + g + "\n\nCaused by:\n    spine overlay: bad magic (expected SPIN)\n");

  // An overlay that claims 5 nodes, against the graph's 4, fails the match check.
  overlay_spec_.graph_node_count = 5;
  const auto other = dir_.write("other.bin", as_text(test_support::build_overlay(overlay_spec_).bytes));
  EXPECT_EQ(failed_report(graph_, other, stations_),
            "Error: open spine overlay " + other.string() +
                "\n\nCaused by:\n    spine overlay does not match loaded graph (overlay nodes 5 edges 6, "
                "graph 4 6)\n");

  // The record gives lat twice, and the parser refuses the duplicate, reporting where the second
  // key stands.
  const auto duplicate = dir_.write("dup.json", "[{\"id\": 1,\n  \"lat\": 1, \"lat\": 2}]");
  EXPECT_EQ(failed_report(graph_, overlay_, duplicate),
            "Error: load charger overlay " + duplicate.string() +
                "\n\nCaused by:\n    0: Failed to parse charger " + "overlay records: " + duplicate.string() +
                "\n    1: duplicate field `lat` at line 2 column 17\n");
}

TEST_F(StartupRoutingContext, GraphWithANaNCoordinateIsACorruptFile) {
  test_support::GraphImage image = four_nodes_in_a_row().build();
  // Writes NaN four bytes into node 1's record. The report names node 1 with latitude 48.01 and
  // longitude nan, so that offset holds the longitude.
  image.put_f32(image.nodes_at + 1 * image.node_record_size + 4, std::numeric_limits<float>::quiet_NaN());
  const auto nan_graph = dir_.write("nan.bin", as_text(image.bytes));
  EXPECT_EQ(failed_report(nan_graph, overlay_, stations_),
            "Error: open global graph " + nan_graph.string() + "\n\nCaused by:\n    Corrupt graph file " +
                nan_graph.string() +
                ": node 1 has a non-finite coordinate (latitude 48.01, longitude nan)\n");
}

}  // namespace
