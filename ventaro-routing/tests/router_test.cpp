/*
 * Fixed small graphs pin down the router's behaviour case by case: which search mode the
 * restrictions select, and that pair and triple restrictions change the route, including ones
 * applied through the approach node; U-turn penalties and the turn-angle rule; step budgets and
 * the kinds and texts of errors; access classes and the private islands around start and end;
 * per-country toll avoidance; and the previous-node search's order on ties. Each test fills a
 * GraphWriter, opens it as an OpenedGraph and searches through the route helper. Unless told
 * otherwise, route uses a 10,000-step budget, no approach and the metres profile. Tests that loop
 * over modes force each one with select_mode before opening the graph.
 */
#include "ventaro_routing/router.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "route_test_graph.hpp"
#include "ventaro_routing/private_island.hpp"
#include "ventaro_routing/turn_penalty.hpp"

namespace ventaro_routing {
namespace {

using route_tests::add_lattice_node;
using route_tests::metres_profile;
using route_tests::Mode;
using route_tests::OpenedGraph;
using Nodes = std::vector<std::uint32_t>;

// The same three modes, in the same order, drive every test that loops over modes.
constexpr Mode kAllModes[] = {Mode::edge_state, Mode::previous_node, Mode::bidirectional};

// The default profile is a temporary bound to a const reference; it lives until the end of the
// full expression that calls route, which covers the whole search.
RouteResult route(const OpenedGraph& opened, std::uint32_t start, std::uint32_t end,
                  std::uint64_t max_steps = 10'000, std::optional<std::int64_t> approach = std::nullopt,
                  const RoutingProfile& profile = metres_profile()) {
  return find_route_with_approach(opened.graph, start, end, profile, max_steps, approach);
}

// The failure of a search that must fail.
RouteFindError route_error(const OpenedGraph& opened, std::uint32_t start, std::uint32_t end,
                           std::uint64_t max_steps = 10'000) {
  try {
    route(opened, start, end, max_steps);
  } catch (const RouteFindError& error) {
    return error;
  }
  // If the search returns instead of throwing, this records a non-fatal failure and hands back
  // no_route() so the caller's own checks can still run.
  ADD_FAILURE() << "the search found a route";
  return RouteFindError::no_route();
}

// A -> B -> C straight east (400 m), with a southern detour B -> D -> E -> C of 600 m
// and a northern one B -> F -> G -> C of 750 m.
struct DetourGraph {
  // The enumerators are used directly as the indices of the nodes and edges added in the
  // constructor, in the same order.
  enum : std::uint32_t { A, B, C, D, E, F, G };
  enum : std::uint32_t { AB, BC, BD, BF, DE, EC, FG, GC };
  test_support::GraphWriter writer;

  DetourGraph() {
    add_lattice_node(writer, 0, 0);
    add_lattice_node(writer, 0, 1);
    add_lattice_node(writer, 0, 2);
    add_lattice_node(writer, -1, 1);
    add_lattice_node(writer, -1, 2);
    add_lattice_node(writer, 1, 1);
    add_lattice_node(writer, 1, 2);
    writer.add_edge(A, B, 200.0f);
    writer.add_edge(B, C, 200.0f);
    writer.add_edge(B, D, 200.0f);
    writer.add_edge(B, F, 250.0f);
    writer.add_edge(D, E, 200.0f);
    writer.add_edge(E, C, 200.0f);
    writer.add_edge(F, G, 250.0f);
    writer.add_edge(G, C, 250.0f);
  }
  // Turns a node index into the OSM id used by triples and approaches: 1000 + index, so B becomes
  // 1001.
  static std::int64_t osm(std::uint32_t node) { return 1000 + node; }
};

TEST(RouteSearch, RestrictionsSelectTheModeAndAreHonoured) {
  using G = DetourGraph;
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    std::vector<std::array<std::int64_t, 3>> triples;
    double cost;
    Nodes nodes;
  };
  // Forbidding A -> B -> C forces the southern detour, 200 + 600 = 800; also forbidding B -> D ->
  // E leaves only the northern one, 200 + 750 = 950.
  const Case cases[] = {
      {{}, {}, 400.0, {G::A, G::B, G::C}},
      {{{G::AB, G::BC}}, {}, 800.0, {G::A, G::B, G::D, G::E, G::C}},
      {{}, {{G::osm(G::A), G::osm(G::B), G::osm(G::C)}}, 800.0, {G::A, G::B, G::D, G::E, G::C}},
      // With pairs the edge-state search runs and applies the triples as well.
      {{{G::AB, G::BC}}, {{G::osm(G::B), G::osm(G::D), G::osm(G::E)}}, 950.0, {G::A, G::B, G::F, G::G, G::C}},
      {{},
       {{G::osm(G::A), G::osm(G::B), G::osm(G::C)}, {G::osm(G::B), G::osm(G::D), G::osm(G::E)}},
       950.0,
       {G::A, G::B, G::F, G::G, G::C}},
  };
  // Each case rebuilds the graph, so restrictions never carry over, and without select_mode the
  // restrictions alone pick the mode.
  for (const Case& c : cases) {
    DetourGraph graph;
    for (const auto& [in, out] : c.pairs) graph.writer.add_restriction_pair(in, out);
    for (const auto& [from, via, to] : c.triples) graph.writer.add_restriction_triple(from, via, to);
    const OpenedGraph opened(graph.writer);
    const RouteResult result = route(opened, G::A, G::C);
    EXPECT_EQ(result.cost, c.cost);
    EXPECT_EQ(result.nodes, c.nodes);
  }
}

TEST(RouteSearch, ApproachTurnsAtTheStart) {
  using G = DetourGraph;
  struct Case {
    Mode mode;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pair;
    std::optional<std::array<std::int64_t, 3>> triple;
    std::optional<std::int64_t> approach;
    double cost;
  };
  // Every case routes B -> C. When the restriction applies, the direct 200 m edge gives way to B
  // -> D -> E -> C, 600 m.
  const Case cases[] = {
      // Arriving over A -> B makes the forbidden pair apply at the start.
      {Mode::edge_state, std::pair{G::AB, G::BC}, {}, G::osm(G::A), 600.0},
      {Mode::edge_state, std::pair{G::AB, G::BC}, {}, std::nullopt, 200.0},
      {Mode::previous_node, {}, std::array{G::osm(G::A), G::osm(G::B), G::osm(G::C)}, G::osm(G::A), 600.0},
      {Mode::previous_node, {}, std::array{G::osm(G::A), G::osm(G::B), G::osm(G::C)}, std::nullopt, 200.0},
      // An approach node that is no source of an in-edge of the start still counts for triples.
      {Mode::edge_state, std::pair{G::GC, G::GC}, std::array{std::int64_t{999}, G::osm(G::B), G::osm(G::C)},
       std::int64_t{999}, 600.0},
      {Mode::edge_state, std::pair{G::GC, G::GC}, std::array{std::int64_t{999}, G::osm(G::B), G::osm(G::C)},
       std::nullopt, 200.0},
      // The bidirectional search ignores the approach.
      {Mode::bidirectional, {}, {}, G::osm(G::A), 200.0},
  };
  for (const Case& c : cases) {
    DetourGraph graph;
    if (c.pair) graph.writer.add_restriction_pair(c.pair->first, c.pair->second);
    if (c.triple) graph.writer.add_restriction_triple((*c.triple)[0], (*c.triple)[1], (*c.triple)[2]);
    const OpenedGraph opened(graph.writer);
    // The mode field only labels the output; the restrictions in each case decide which search
    // runs.
    EXPECT_EQ(route(opened, G::B, G::C, 10'000, c.approach).cost, c.cost) << route_tests::mode_name(c.mode);
  }
}

TEST(RouteSearch, LoopThroughTheStartIsReturnedWhole) {
  // Arriving from P, the turn S -> T is forbidden; the best route loops S -> L1 -> L2 -> S first.
  test_support::GraphWriter writer;
  const auto p = add_lattice_node(writer, -1, 0);
  const auto s = add_lattice_node(writer, 0, 0);
  const auto t = add_lattice_node(writer, 0, 1);
  const auto l1 = add_lattice_node(writer, 1, 0);
  const auto l2 = add_lattice_node(writer, 1, -1);
  const auto ps = writer.add_edge(p, s, 200.0f);
  const auto st = writer.add_edge(s, t, 200.0f);
  writer.add_edge(s, l1, 200.0f);
  writer.add_edge(l1, l2, 200.0f);
  writer.add_edge(l2, s, 200.0f);
  writer.add_restriction_pair(ps, st);
  const OpenedGraph opened(writer);
  // Coming back into S over L2 -> S instead of P -> S lifts the restriction, so S -> T is allowed.
  // The cost is 600 + 200 = 800, and S appears twice in the path.
  const RouteResult result = route(opened, s, t, 10'000, 1000 + p);
  EXPECT_EQ(result.nodes, (Nodes{s, l1, l2, s, t}));
  EXPECT_EQ(result.cost, 800.0);
}

TEST(RouteSearch, StartEqualsEnd) {
  for (const Mode mode : kAllModes) {
    DetourGraph graph;
    route_tests::select_mode(graph.writer, mode);
    const OpenedGraph opened(graph.writer);
    const RouteResult result = route(opened, DetourGraph::B, DetourGraph::B);
    EXPECT_EQ(result.nodes, Nodes{DetourGraph::B}) << route_tests::mode_name(mode);
    EXPECT_EQ(result.cost, 0.0);
    EXPECT_EQ(result.steps, 1u);
    // In the other modes even the trivial search takes one removal, so a budget of 0 fails with
    // StepBudget and reports 0 as its budget.
    if (mode != Mode::bidirectional) {
      const RouteFindError error = route_error(opened, DetourGraph::B, DetourGraph::B, 0);
      EXPECT_EQ(error.kind(), RouteFindError::Kind::StepBudget);
      EXPECT_EQ(error.budget(), 0u);
    }
  }
}

TEST(RouteSearch, StepBudgetCountsEveryRemoval) {
  // Only the two single-direction modes are checked here.
  for (const Mode mode : {Mode::edge_state, Mode::previous_node}) {
    DetourGraph graph;
    route_tests::select_mode(graph.writer, mode);
    const OpenedGraph opened(graph.writer);
    // A, B and C come out in turn: three removals.
    EXPECT_EQ(route(opened, DetourGraph::A, DetourGraph::C, 3).steps, 3u);
    // With a budget of 2 the search stops before C is removed.
    const RouteFindError error = route_error(opened, DetourGraph::A, DetourGraph::C, 2);
    EXPECT_EQ(error.kind(), RouteFindError::Kind::StepBudget);
    EXPECT_EQ(error.budget(), 2u);
    // The message is compared verbatim, including the em dash.
    EXPECT_EQ(
        error.to_string(),
        "Route search hit the step budget (2). The trip may be too long for this limit\u2014try increasing "
        "MaxSteps or splitting into shorter legs.");
  }
}

TEST(RouteSearch, DisconnectedNodesHaveNoRoute) {
  for (const Mode mode : kAllModes) {
    DetourGraph graph;
    route_tests::select_mode(graph.writer, mode);
    const OpenedGraph opened(graph.writer);
    // In DetourGraph C has no out-edges, so C -> A has no route in any mode.
    const RouteFindError error = route_error(opened, DetourGraph::C, DetourGraph::A);
    EXPECT_EQ(error.kind(), RouteFindError::Kind::NoRoute) << route_tests::mode_name(mode);
    EXPECT_EQ(error.to_string(),
              "No drivable route found between these points on the loaded map (disconnected network or "
              "impassable roads).");
  }
}

TEST(RouteSearch, NodeIndexBeyondTheGraphIsAnError) {
  DetourGraph graph;
  const OpenedGraph opened(graph.writer);
  // DetourGraph has seven nodes, 0 to 6, so both 7 and 70 lie beyond it.
  EXPECT_THROW(route(opened, DetourGraph::A, 7), Error);
  EXPECT_THROW(route(opened, 70, DetourGraph::A), Error);
}

// S -> U -> back to S' (at S's position) is the only route; U has two or three out-edges.
TEST(RouteSearch, UTurnPenaltyAtJunctions) {
  struct Case {
    Mode mode;
    bool third_out_edge;
    double cost;
  };
  // The edge-state search with three out-edges at U charges 400 + 500 = 900; with only two it
  // charges nothing. The previous-node and bidirectional searches stay at 400 even with three.
  for (const Case& c : {Case{Mode::edge_state, true, 900.0}, Case{Mode::edge_state, false, 400.0},
                        Case{Mode::previous_node, true, 400.0}, Case{Mode::bidirectional, true, 400.0}}) {
    test_support::GraphWriter writer;
    const auto s = add_lattice_node(writer, 0, 0);
    const auto u = add_lattice_node(writer, 1, 0);
    // back sits at S's position, so U -> back reverses S -> U, a 180-degree turn.
    const auto back = add_lattice_node(writer, 0, 0);
    const auto n = add_lattice_node(writer, 2, 0);
    const auto w = add_lattice_node(writer, 1, -1);
    writer.add_edge(s, u, 200.0f);
    writer.add_edge(u, back, 200.0f);
    const auto un = writer.add_edge(u, n, 200.0f);
    if (c.third_out_edge) writer.add_edge(u, w, 200.0f);
    // As in the restrictions test, a pair selects the edge-state search and a triple without pairs
    // selects the previous-node search.
    if (c.mode == Mode::edge_state) writer.add_restriction_pair(un, un);
    if (c.mode == Mode::previous_node) writer.add_restriction_triple(-1, -2, -3);
    const OpenedGraph opened(writer);
    EXPECT_EQ(route(opened, s, back).cost, c.cost)
        << route_tests::mode_name(c.mode) << " " << c.third_out_edge;
  }
}

TEST(TurnPenalty, ChargesTurnsSharperThan150Degrees) {
  struct Case {
    double in_bearing;
    double out_bearing;
    double penalty;
  };
  // The turn is measured the short way round. 0 -> 210 and 350 -> 140 are both 150-degree turns,
  // so they are free. 10 -> 200 is 190, which becomes 170 and is charged. Exactly 150 is free and
  // 150.000001 is charged.
  for (const Case& c :
       {Case{0.0, 150.0, 0.0}, Case{0.0, 150.000001, 500.0}, Case{0.0, 180.0, 500.0}, Case{0.0, 210.0, 0.0},
        Case{350.0, 140.0, 0.0}, Case{10.0, 200.0, 500.0}, Case{90.0, 90.0, 0.0}}) {
    EXPECT_EQ(u_turn_penalty(c.in_bearing, c.out_bearing), c.penalty) << c.in_bearing << " " << c.out_bearing;
  }
}

// Builds S -> A -> B -> E with given access classes for the three edges.
struct AccessChain {
  enum : std::uint32_t { S, A, B, E };
  test_support::GraphWriter writer;
  // Three edges of 200 m each, so an unpenalised route costs 600.
  AccessChain(std::uint8_t sa, std::uint8_t ab, std::uint8_t be) {
    for (int col = 0; col < 4; ++col) add_lattice_node(writer, 0, col);
    writer.edge(writer.add_edge(S, A, 200.0f)).access = sa;
    writer.edge(writer.add_edge(A, B, 200.0f)).access = ab;
    writer.edge(writer.add_edge(B, E, 200.0f)).access = be;
  }
};

TEST(RouteSearch, AccessClassesAndPrivateIslands) {
  struct Case {
    std::uint8_t sa, ab, be;
    std::optional<double> cost;  // none: no route
  };
  // Worked case: class 2 on A -> B costs 200 + 2000 + 200 = 2400. In {1,1,1} the start island
  // follows the restricted out-edges S -> A -> B -> E, so it reaches E.
  const Case cases[] = {
      {0, 0, 0, 600.0},        {0, 2, 0, 2400.0},  // touches neither island: ten times
      {2, 0, 0, 600.0},                            // leaves the start
      {0, 0, 3, 600.0},                            // reaches the end
      {1, 1, 1, 600.0},                            // the start island spans the whole chain
      {4, 4, 4, 600.0},                            // class 4 inside the start island
      {0, 4, 0, std::nullopt},                     // class 4 elsewhere
      {5, 0, 0, std::nullopt},                     // classes 5 to 7 never
      {0, 0, 7, std::nullopt},
  };
  for (const Mode mode : kAllModes) {
    for (const Case& c : cases) {
      AccessChain chain(c.sa, c.ab, c.be);
      route_tests::select_mode(chain.writer, mode);
      const OpenedGraph opened(chain.writer);
      const std::string label = route_tests::mode_name(mode) + " " + std::to_string(c.sa) +
                                std::to_string(c.ab) + std::to_string(c.be);
      if (c.cost) {
        EXPECT_EQ(route(opened, AccessChain::S, AccessChain::E).cost, *c.cost) << label;
      } else {
        EXPECT_EQ(route_error(opened, AccessChain::S, AccessChain::E).kind(), RouteFindError::Kind::NoRoute)
            << label;
      }
    }
  }
}

TEST(RouteSearch, EndIslandGrowsAlongTheEndsOutEdges) {
  // S -> Q -> P -> E where Q -> P is class 4; it is usable only because E -> P (class 4)
  // puts P in the end's island.
  for (const Mode mode : kAllModes) {
    for (const std::uint8_t back_access : {std::uint8_t{4}, std::uint8_t{0}}) {
      test_support::GraphWriter writer;
      const auto s = add_lattice_node(writer, 0, 0);
      const auto q = add_lattice_node(writer, 0, 1);
      const auto p = add_lattice_node(writer, 0, 2);
      const auto e = add_lattice_node(writer, 0, 3);
      writer.add_edge(s, q, 200.0f);
      writer.edge(writer.add_edge(q, p, 200.0f)).access = 4;
      writer.add_edge(p, e, 200.0f);
      // With back_access 0, E -> P is not followed, P stays outside the end island, and the
      // class-4 edge Q -> P touches no island, so there is no route.
      writer.edge(writer.add_edge(e, p, 200.0f)).access = back_access;
      route_tests::select_mode(writer, mode);
      const OpenedGraph opened(writer);
      if (back_access == 4) {
        EXPECT_EQ(route(opened, s, e).cost, 600.0) << route_tests::mode_name(mode);
      } else {
        EXPECT_EQ(route_error(opened, s, e).kind(), RouteFindError::Kind::NoRoute)
            << route_tests::mode_name(mode);
      }
    }
  }
}

TEST(PrivateIsland, FollowsRestrictedOutEdgesUpToTheCap) {
  test_support::GraphWriter writer(2);
  const auto hub = writer.add_node(48.0f, 11.0f);
  const auto outside = writer.add_node(48.0f, 11.0f);
  // The access-0 edge to outside is not followed; the restricted edges with classes 1 to 4 are.
  writer.edge(writer.add_edge(hub, outside)).access = 0;
  for (std::uint32_t i = 0; i < kPrivateIslandMaxNodes + 50; ++i) {
    writer.edge(writer.add_edge(hub, writer.add_node(48.0f, 11.0f))).access = 1 + i % 4;
  }
  const OpenedGraph opened(writer);
  const PrivateIsland island = private_island_from(opened.graph, hub);
  // Hub is 0, outside is 1, and restricted neighbours start at 2. The cap counts hub, so nodes 2
  // to kPrivateIslandMaxNodes are in and 1 + kPrivateIslandMaxNodes is the first left out.
  EXPECT_EQ(island.size(), kPrivateIslandMaxNodes);
  EXPECT_TRUE(island.contains(hub));
  EXPECT_FALSE(island.contains(outside));
  EXPECT_TRUE(island.contains(outside + 1));
  EXPECT_FALSE(island.contains(outside + kPrivateIslandMaxNodes));  // the scan stopped at the cap
  // outside has no out-edges, so its island is just itself.
  EXPECT_EQ(private_island_from(opened.graph, outside), PrivateIsland{outside});
}

TEST(RouteSearch, TollsAvoidedPerCountry) {
  // S -> A -> E over a toll road in Austria (400 m), or S -> B -> E (600 m).
  struct Case {
    TollAvoidance avoid;
    double cost;
  };
  const Case cases[] = {
      {{}, 400.0}, {{{"AT", true}}, 600.0}, {{{"AT", false}}, 400.0}, {{{"DE", true}}, 400.0}};
  for (const Mode mode : kAllModes) {
    test_support::GraphWriter writer;
    const auto s = add_lattice_node(writer, 0, 0);
    const auto a = add_lattice_node(writer, 1, 1);
    const auto b = add_lattice_node(writer, -1, 1);
    const auto e = add_lattice_node(writer, 0, 2);
    const auto toll_road = writer.add_edge(s, a, 200.0f);
    writer.edge(toll_road).country = 1;  // AT
    writer.edge(toll_road).toll = true;
    writer.add_edge(s, b, 300.0f);
    writer.add_edge(a, e, 200.0f);
    writer.add_edge(b, e, 300.0f);
    route_tests::select_mode(writer, mode);
    const OpenedGraph opened(writer);
    for (const Case& c : cases) {
      RoutingProfile profile = metres_profile();
      // Avoiding tolls in AT forces the 600 m route; a false flag, or avoidance in another
      // country, leaves the 400 m toll road.
      profile.car()->toll_avoid_by_country = c.avoid;
      EXPECT_EQ(route(opened, s, e, 10'000, std::nullopt, profile).cost, c.cost)
          << route_tests::mode_name(mode);
      RoutingProfile ev = EvProfile::from_config(EvConfig{});
      ev.ev()->toll_avoid_by_country = c.avoid;
      const RouteResult ev_route = route(opened, s, e, 10'000, std::nullopt, ev);
      // EV costs are not metres, so only the branch taken is checked: via A when the toll road is
      // allowed, via B when it is avoided.
      EXPECT_EQ(ev_route.nodes[1], c.cost == 400.0 ? a : b) << route_tests::mode_name(mode);
    }
  }
}

TEST(PreviousNodeSearch, EqualKeysComeOutByNodeThenPreviousOsmId) {
  // S -> X and S -> E end at the same point and cost the same, so both have equal f:
  // the higher node index comes out first, and with it the number of steps.
  for (const bool end_first : {true, false}) {
    test_support::GraphWriter writer;
    const auto s = add_lattice_node(writer, 0, 0);
    const auto first = add_lattice_node(writer, 0, 1);
    const auto second = add_lattice_node(writer, 0, 1);
    const auto end = end_first ? second : first;
    writer.add_edge(s, first, 200.0f);
    writer.add_edge(s, second, 200.0f);
    writer.add_restriction_triple(-1, -2, -3);
    const OpenedGraph opened(writer);
    // When end_first is set, end is second, the higher index, so the removals are s then second:
    // 2. Otherwise second comes out before first, giving s, second, first: 3.
    EXPECT_EQ(route(opened, s, end).steps, end_first ? 2u : 3u);
  }
  // S -> A -> E and S -> B -> E tie at E: the state whose previous OSM id is larger wins.
  for (const bool a_larger : {true, false}) {
    test_support::GraphWriter writer;
    const auto s = add_lattice_node(writer, 0, 0);
    // A and B share a position and differ only in the third argument (9 or 5), the value the tie
    // at E is decided on.
    const auto a = writer.add_node(48.0f, 11.0015f, a_larger ? 9 : 5);
    const auto b = writer.add_node(48.0f, 11.0015f, a_larger ? 5 : 9);
    const auto e = add_lattice_node(writer, 0, 2);
    writer.add_edge(s, a, 200.0f);
    writer.add_edge(s, b, 200.0f);
    writer.add_edge(a, e, 200.0f);
    writer.add_edge(b, e, 200.0f);
    writer.add_restriction_triple(-1, -2, -3);
    const OpenedGraph opened(writer);
    EXPECT_EQ(route(opened, s, e).nodes, (Nodes{s, a_larger ? a : b, e}));
  }
}

}  // namespace
}  // namespace ventaro_routing
