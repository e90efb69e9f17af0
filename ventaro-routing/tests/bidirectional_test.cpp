#include "ventaro_routing/bidirectional.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.hpp"
#include "route_test_graph.hpp"

namespace ventaro_routing {
namespace {

using route_tests::add_lattice_node;
using route_tests::metres_profile;
using route_tests::OpenedGraph;
using Nodes = std::vector<std::uint32_t>;

constexpr const char* kTarget = "ventaro_routing::router";

RouteResult search(const OpenedGraph& opened, std::uint32_t start, std::uint32_t end,
                   std::uint64_t max_steps) {
  return find_route_bidirectional(opened.graph, start, end, metres_profile(), max_steps);
}

// A chain of `length` nodes running east, 200 m apart, one way.
OpenedGraph chain(std::uint32_t length) {
  test_support::GraphWriter writer;
  for (std::uint32_t i = 0; i < length; ++i) add_lattice_node(writer, 0, i);
  for (std::uint32_t i = 0; i + 1 < length; ++i) writer.add_edge(i, i + 1, 200.0f);
  return OpenedGraph(writer);
}

TEST(BidirectionalSearch, SidesMeetOnTheBestPath) {
  const OpenedGraph opened = chain(6);
  test_support::LogCapture logs;
  const RouteResult result = search(opened, 0, 5, 1000);
  EXPECT_EQ(result.nodes, (Nodes{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(result.cost, 1000.0);
  EXPECT_GT(result.steps, 0u);
  EXPECT_TRUE(logs.messages(kTarget).empty());
}

TEST(BidirectionalSearch, StartEqualsEnd) {
  const OpenedGraph opened = chain(3);
  {
    test_support::LogCapture logs;
    const RouteResult result = search(opened, 1, 1, 1000);
    EXPECT_EQ(result.nodes, Nodes{1});
    EXPECT_EQ(result.cost, 0.0);
    EXPECT_EQ(result.steps, 1u);
    EXPECT_TRUE(logs.messages(kTarget).empty());
  }
  // A budget of 0 stops at once; the forward side has the start, so it is the route.
  test_support::LogCapture logs;
  const RouteResult result = search(opened, 1, 1, 0);
  EXPECT_EQ(result.nodes, Nodes{1});
  EXPECT_EQ(result.cost, 0.0);
  EXPECT_EQ(result.steps, 0u);
  EXPECT_EQ(
      logs.messages(kTarget),
      (std::vector<std::string>{"Route search hit step limit (0 steps)",
                                "Forward search DID reach end node with cost=0.0, using forward-only path"}));
}

TEST(BidirectionalSearch, EqualKeyTopsExpandTheForwardSide) {
  // Both tops are the straight-line estimate between the two nodes. Expanding the
  // forward side first gives the end a cost, so a budget of 1 returns the forward path;
  // the backward side first would have left no path.
  const OpenedGraph opened = chain(2);
  test_support::LogCapture logs;
  const RouteResult result = search(opened, 0, 1, 1);
  EXPECT_EQ(result.nodes, (Nodes{0, 1}));
  EXPECT_EQ(result.cost, 200.0);
  EXPECT_EQ(result.steps, 1u);
  EXPECT_EQ(logs.messages(kTarget),
            (std::vector<std::string>{
                "Route search hit step limit (1 steps)",
                "Forward search DID reach end node with cost=200.0, using forward-only path"}));
}

TEST(BidirectionalSearch, BudgetAfterMeetingReturnsThePath) {
  const OpenedGraph opened = chain(6);
  // The sides take turns; on the sixth removal the backward side closes node 3, which the
  // forward side has reached, and the budget ends the search before it proves the path.
  test_support::LogCapture logs;
  const RouteResult result = search(opened, 0, 5, 6);
  EXPECT_EQ(result.nodes, (Nodes{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(result.cost, 1000.0);
  EXPECT_EQ(result.steps, 6u);
  EXPECT_EQ(logs.messages(kTarget), std::vector<std::string>{"Route search hit step limit (6 steps)"});
}

TEST(BidirectionalSearch, BudgetBeforeAnyPathIsAnError) {
  const OpenedGraph opened = chain(8);
  test_support::LogCapture logs;
  try {
    search(opened, 0, 7, 2);
    FAIL() << "expected the step budget error";
  } catch (const RouteFindError& error) {
    EXPECT_EQ(error.kind(), RouteFindError::Kind::StepBudget);
    EXPECT_EQ(error.budget(), 2u);
  }
  EXPECT_EQ(logs.messages(kTarget), std::vector<std::string>{"Route search hit step limit (2 steps)"});
}

TEST(BidirectionalSearch, DisconnectedPairExhaustsBothQueues) {
  const OpenedGraph opened = chain(4);
  try {
    search(opened, 3, 0, 1000);
    FAIL() << "expected no route";
  } catch (const RouteFindError& error) {
    EXPECT_EQ(error.kind(), RouteFindError::Kind::NoRoute);
  }
}

TEST(BidirectionalSearch, PostMeetingCapEndsTheSearch) {
  // S reaches E over a 50 km road, so the sides meet at E on the second removal. Many
  // short parallel roads from S to leaves beside it keep the forward side's keys below
  // that cost: each improves its leaf once more and queues it again, and every removal
  // of such an entry counts until the cap stops the search.
  test_support::GraphWriter writer(2);
  const auto s = add_lattice_node(writer, 0, 0);
  const auto e = add_lattice_node(writer, 0, 1);
  writer.add_edge(s, e, 50'000.0f);
  constexpr std::uint32_t kLeaves = 20;
  constexpr std::uint32_t kRoadsPerLeaf = 61'000;  // lengths 6100.0 m down to 0.1 m
  std::vector<std::uint32_t> leaves;
  for (std::uint32_t i = 0; i < kLeaves; ++i) leaves.push_back(add_lattice_node(writer, 0, 0));
  for (const auto leaf : leaves) {
    for (std::uint32_t k = kRoadsPerLeaf; k > 0; --k) writer.add_edge(s, leaf, static_cast<float>(k) / 10.0f);
  }
  const OpenedGraph opened(writer);
  test_support::LogCapture logs;
  const RouteResult result = search(opened, s, e, 30'000'000);
  EXPECT_EQ(result.nodes, (Nodes{s, e}));
  EXPECT_EQ(result.cost, 50'000.0);
  EXPECT_EQ(result.steps, 2u + kPostMeetingExpansionCap + 1);
  EXPECT_EQ(
      logs.messages(kTarget),
      std::vector<std::string>{"Bidirectional A*: stopping after 1200000 post-meeting expansions (best cost "
                               "50000.0)"});
}

}  // namespace
}  // namespace ventaro_routing
