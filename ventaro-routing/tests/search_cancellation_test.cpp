// A search gives up once its thread's cancel flag is set, and runs as before without one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include "route_test_graph.hpp"
#include "ventaro_routing/cancellation.hpp"
#include "ventaro_routing/router.hpp"

namespace ventaro_routing {
namespace {

using route_tests::Mode;

// A two-way lattice large enough that a corner-to-corner search needs many thousand steps.
test_support::GraphWriter lattice(std::uint32_t side) {
  // side * side nodes numbered row * side + col; every horizontal and vertical neighbour pair gets
  // one 120 m edge in each direction.
  test_support::GraphWriter writer;
  for (std::uint32_t row = 0; row < side; ++row)
    for (std::uint32_t col = 0; col < side; ++col) route_tests::add_lattice_node(writer, row, col);
  auto link = [&](std::uint32_t a, std::uint32_t b) {
    for (auto [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
      test_support::GraphEdge edge;
      edge.source = from;
      edge.target = to;
      edge.length_m = 120.0f;
      writer.add_edge(edge);
    }
  };
  for (std::uint32_t row = 0; row < side; ++row)
    for (std::uint32_t col = 0; col < side; ++col) {
      const std::uint32_t node = row * side + col;
      if (col + 1 < side) link(node, node + 1);
      if (row + 1 < side) link(node, node + side);
    }
  return writer;
}

class SearchCancellation : public testing::TestWithParam<Mode> {};

TEST_P(SearchCancellation, SetFlagStopsTheSearchAndClearFlagChangesNothing) {
  // 120 x 120 gives 14,400 nodes, and end is the opposite corner from node 0.
  constexpr std::uint32_t kSide = 120;
  test_support::GraphWriter writer = lattice(kSide);
  route_tests::select_mode(writer, GetParam());
  const route_tests::OpenedGraph opened(writer);
  const RoutingProfile profile = route_tests::metres_profile();
  const std::uint32_t end = kSide * kSide - 1;

  const RouteResult plain = find_route_with_approach(opened.graph, 0, end, profile, 10'000'000, std::nullopt);
  // The cancelled search below tests something only if the plain search runs well past
  // kCancelCheckInterval steps; the ASSERT stops the test when the lattice is too small for that.
  ASSERT_GT(plain.steps, 2 * kCancelCheckInterval);

  std::atomic<bool> flag{false};
  {
    const CancellationScope scope(flag);
    const RouteResult unset =
        find_route_with_approach(opened.graph, 0, end, profile, 10'000'000, std::nullopt);
    // With a flag installed but still false, the path, cost and step count must equal the plain
    // search exactly.
    EXPECT_EQ(unset.nodes, plain.nodes);
    EXPECT_EQ(unset.cost, plain.cost);
    EXPECT_EQ(unset.steps, plain.steps);

    // The same scope stays active; only the value of the flag changes before the next search.
    flag = true;
    EXPECT_THROW(find_route_with_approach(opened.graph, 0, end, profile, 10'000'000, std::nullopt),
                 SearchCancelled);
  }
  // The scope has ended: the thread has no flag any more.
  EXPECT_EQ(find_route_with_approach(opened.graph, 0, end, profile, 10'000'000, std::nullopt).steps,
            plain.steps);
}

INSTANTIATE_TEST_SUITE_P(Modes, SearchCancellation,
                         testing::Values(Mode::edge_state, Mode::previous_node, Mode::bidirectional),
                         [](const auto& info) { return route_tests::mode_name(info.param); });

TEST(CancellationScope, FlagBelongsToTheInstallingThreadAndScopesNest) {
  std::atomic<bool> outer{true};
  std::atomic<bool> inner{false};
  const CancellationScope outer_scope(outer);
  EXPECT_TRUE(cancellation_requested());
  {
    // While the inner scope lives, its false flag shadows the outer true one; when it ends, the
    // outer flag is seen again.
    const CancellationScope inner_scope(inner);
    EXPECT_FALSE(cancellation_requested());
  }
  EXPECT_TRUE(cancellation_requested());
  bool seen_elsewhere = true;
  // A new thread has installed no scope, so it sees no cancellation even though this thread's flag
  // is true.
  std::thread([&] { seen_elsewhere = cancellation_requested(); }).join();
  EXPECT_FALSE(seen_elsewhere);
}

}  // namespace
}  // namespace ventaro_routing
