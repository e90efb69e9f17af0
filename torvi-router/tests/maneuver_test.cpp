/*
 * Tests build_maneuvers, which turns a node path through a small graph into maneuver instructions,
 * and upcoming_window, which selects the instructions ahead of a route position and renders a text
 * line for the next one. Each graph is built with GraphWriter, written to a temporary file and
 * mapped back, so the code under test reads edges, labels and node kinds as stored. Most turn
 * tests use one passage south -> turning node -> out point. There the incoming bearing is 0, and
 * Passage varies the out point, road classes, labels, node kind and one extra edge at the turning
 * node. The arrival always comes last.
 */
#include "torvi_router/maneuver.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph_writer.hpp"
#include "ventaro_routing/geo.hpp"

namespace torvi_router::maneuver {
namespace {

using test_support::GraphEdge;
using test_support::GraphWriter;
using test_support::LabelPoolKind;
using ventaro_routing::graph::MappedGraph;

constexpr std::uint8_t kMotorway = 0;
constexpr std::uint8_t kMotorwayLink = 1;
constexpr std::uint8_t kPrimary = 4;
// Used for an edge without a road class: from it onto a link counts as a ramp on, but onto a
// primary road it gives nothing.
constexpr std::uint8_t kNoClass = 14;

// Label indices of the pools below. Name 3 reads like name 1 but is another label.
constexpr std::uint32_t kMainStreet = 1;
constexpr std::uint32_t kSideStreet = 2;
constexpr std::uint32_t kMainStreetAgain = 3;
// Ref indices count in their own pool, so kRefB12 and kMainStreet share the value 1. As with
// names, 0 is what the no-label cases use.
constexpr std::uint32_t kRefB12 = 1;
constexpr std::uint32_t kRefB13 = 2;

struct Point {
  float lat = 0.0f;
  float lon = 0.0f;
};

// The turning node and the node south of it: the road arrives heading due north, so the
// incoming bearing is exactly 0 and the outgoing bearing alone sets the turn.
constexpr Point kTurnNode{48.0f, 11.0f};
constexpr Point kSouth{47.99f, 11.0f};
// About 45 degrees lies inside the turn-right band, which runs from 35 up to 55.
constexpr Point kRightTurn{48.03536f, 11.05284f};  // about 45 degrees
constexpr Point kEast{48.0f, 11.05f};              // about 90 degrees: a sharp right
constexpr Point kNorth{48.05f, 11.0f};             // straight on
// About 350 degrees is 10 degrees left, below the 25-degree slight band. A plain node announces
// nothing for it, which lets fork cases show the keep-left kind on its own.
constexpr Point kTenLeft{48.05f, 10.988f};         // about 350 degrees

// Points whose bearing from kTurnNode rounds to exactly the given 32-bit value.
struct BearingPoint {
  float bearing;
  Point at;
};
// Each pair pins one band edge: the exact value starts the new band, and the Below point stays in
// the band beneath. Left turns are 360 minus the angle, so the left Below bearings are the larger
// numbers.
constexpr BearingPoint kRight25{25.0f, {48.0473709f, 11.0330458f}};
constexpr BearingPoint kRightBelow25{24.9999981f, {48.0490875f, 11.0342445f}};
constexpr BearingPoint kRight35{35.0f, {48.0441933f, 11.0462952f}};
constexpr BearingPoint kRightBelow35{34.9999962f, {48.0413094f, 11.0432711f}};
constexpr BearingPoint kRight55{55.0f, {48.0287552f, 11.0614424f}};
constexpr BearingPoint kRightBelow55{54.9999962f, {48.0287895f, 11.0615158f}};
constexpr BearingPoint kRight165{165.0f, {47.9489326f, 11.0204287f}};
constexpr BearingPoint kRightBelow165{164.999985f, {47.9488754f, 11.0204515f}};
constexpr BearingPoint kLeft25{335.0f, {48.0453796f, 10.9683447f}};
constexpr BearingPoint kLeftBelow25{335.000031f, {48.0453415f, 10.9683714f}};
constexpr BearingPoint kLeft35{325.0f, {48.041172f, 10.9568729f}};
constexpr BearingPoint kLeftBelow35{325.000031f, {48.0410156f, 10.957037f}};
constexpr BearingPoint kLeft55{305.0f, {48.0287209f, 10.9386311f}};
constexpr BearingPoint kLeftBelow55{305.000031f, {48.0286942f, 10.9386883f}};
constexpr BearingPoint kLeft165{195.0f, {47.9489326f, 10.9795713f}};
constexpr BearingPoint kLeftBelow165{195.000015f, {47.9488754f, 10.9795485f}};

// Name indices 1 and 3 hold the same text, so tests can tell a comparison by label index from one
// by text. Destination and destination ref both index the dest pool: label 1 is "Munich", label 2
// is "A 9".
void add_label_pools(GraphWriter& writer) {
  writer.label_pool(LabelPoolKind::name, {"Main Street", "Side Street", "Main Street"});
  writer.label_pool(LabelPoolKind::ref, {"B 12", "B 13"});
  writer.label_pool(LabelPoolKind::dest, {"Munich", "A 9"});
  writer.label_pool(LabelPoolKind::exit_ref, {"12a"});
}

// Defaults to an unlabelled primary road of 100 m. name and ref are pool indices, with 0 for none.
struct Road {
  std::uint8_t road_class = kPrimary;
  std::uint32_t name = 0;
  std::uint32_t ref = 0;
  float length_m = 100.0f;
};

// One more edge at the turning node that changes how many distinct neighbours it has: a side road
// to a fourth node, an edge back to the start node, or a loop to itself.
enum class Extra { none, side_road, back_edge, self_loop };

// One passage south -> turning node -> `out_to`, by default between two differently
// named primary roads at a plain node with no third neighbour.
struct Passage {
  // The defaults differ in both name and ref, so the same-road rule cannot silence the turn.
  Point out_to = kRightTurn;
  Road in{kPrimary, kMainStreet, kRefB12, 100.0f};
  Road out{kPrimary, kSideStreet, kRefB13, 100.0f};
  // 0 is a plain node. The node-kind tests below show what values 1 to 4 do.
  std::uint8_t node_kind = 0;
  Extra extra = Extra::none;
};

// file is declared before graph, so members are destroyed in reverse and the mapped graph goes
// before the file it maps.
struct Planned {
  test_support::TempFile file;
  MappedGraph graph;
  std::vector<ManeuverInstruction> maneuvers;
};

GraphEdge road_edge(std::uint32_t source, std::uint32_t target, const Road& road) {
  GraphEdge edge;
  edge.source = source;
  edge.target = target;
  edge.length_m = road.length_m;
  edge.road_class = road.road_class;
  edge.name_label = road.name;
  edge.ref_label = road.ref;
  return edge;
}

// Writes, maps and plans in one call. The maneuvers come from the mapped graph, not from the
// writer.
Planned plan(const GraphWriter& writer, const std::vector<std::uint32_t>& path) {
  auto file = writer.write();
  auto graph = MappedGraph::open(file.path());
  auto maneuvers = build_maneuvers(graph, path);
  return {std::move(file), std::move(graph), std::move(maneuvers)};
}

// The west node is always added even when no edge uses it, so node indices stay 0 to 3 in every
// passage. The instructions come from the path south, turn, out.
std::vector<ManeuverInstruction> maneuvers_through(const Passage& passage) {
  GraphWriter writer;
  add_label_pools(writer);
  const auto south = writer.add_node(kSouth.lat, kSouth.lon);
  const auto turn = writer.add_node(kTurnNode.lat, kTurnNode.lon);
  const auto out = writer.add_node(passage.out_to.lat, passage.out_to.lon);
  const auto west = writer.add_node(48.0f, 10.95f);
  writer.node(turn).kind = passage.node_kind;
  writer.add_edge(road_edge(south, turn, passage.in));
  writer.add_edge(road_edge(turn, out, passage.out));
  switch (passage.extra) {
    case Extra::none:
      break;
    case Extra::side_road:
      // West of the turning node at bearing 270, this gives it a third neighbour, which the
      // same-road cases need for a junction.
      writer.add_edge(turn, west, 50.0f);
      break;
    case Extra::back_edge:
      writer.add_edge(turn, south, 100.0f);
      break;
    case Extra::self_loop:
      writer.add_edge(turn, turn, 5.0f);
      break;
  }
  return plan(writer, {south, turn, out}).maneuvers;
}

// kind() returns the raw int32, so results compare against enum values as plain integers.
std::vector<std::int32_t> kinds_of(const std::vector<ManeuverInstruction>& maneuvers) {
  std::vector<std::int32_t> kinds;
  for (const auto& m : maneuvers) kinds.push_back(m.kind());
  return kinds;
}

// The kind announced at the turning node, or MANEUVER_NONE when only the arrival is.
std::int32_t announced_kind(const Passage& passage) {
  const auto maneuvers = maneuvers_through(passage);
  // A single instruction can only be the arrival, so the turn was silenced. Otherwise exactly two
  // are expected, the turn and then the arrival.
  if (maneuvers.size() == 1) return MANEUVER_NONE;
  EXPECT_EQ(maneuvers.size(), 2u);
  return maneuvers.front().kind();
}

// Each band includes its lower edge and excludes it from the band below. Just under 25 gives
// nothing, 25 a slight turn, and likewise at 35, 55 and 165. On the left the same edges sit at
// 335, 325, 305 and 195.
TEST(BuildManeuvers, TurnBandsStartAtTheirLowerEdge) {
  struct Case {
    BearingPoint out;
    ManeuverKind expected;
  };
  const Case cases[] = {
      {kRightBelow25, MANEUVER_NONE},         {kRight25, MANEUVER_SLIGHT_RIGHT},
      {kRightBelow35, MANEUVER_SLIGHT_RIGHT}, {kRight35, MANEUVER_TURN_RIGHT},
      {kRightBelow55, MANEUVER_TURN_RIGHT},   {kRight55, MANEUVER_SHARP_RIGHT},
      {kRightBelow165, MANEUVER_SHARP_RIGHT}, {kRight165, MANEUVER_U_TURN},
      {kLeftBelow25, MANEUVER_NONE},          {kLeft25, MANEUVER_SLIGHT_LEFT},
      {kLeftBelow35, MANEUVER_SLIGHT_LEFT},   {kLeft35, MANEUVER_TURN_LEFT},
      {kLeftBelow55, MANEUVER_TURN_LEFT},     {kLeft55, MANEUVER_SHARP_LEFT},
      {kLeftBelow165, MANEUVER_SHARP_LEFT},   {kLeft165, MANEUVER_U_TURN},
  };
  for (const Case& c : cases) {
    // The test's premise: the stored bearing is exactly the wanted 32-bit value.
    ASSERT_EQ(static_cast<float>(ventaro_routing::initial_bearing_deg(kTurnNode.lat, kTurnNode.lon,
                                                                      c.out.at.lat, c.out.at.lon)),
              c.out.bearing);
    // Only the out point varies here. The rest keeps the Passage defaults: labelled primary roads
    // at a plain node with no extra edge.
    EXPECT_EQ(announced_kind({.out_to = c.out.at}), c.expected) << "bearing out " << c.out.bearing;
  }
}

// Path a, b, a returns over the reverse edge. The outgoing bearing is 180 against an incoming 0,
// inside the U-turn band from 165.
TEST(BuildManeuvers, TurningBackIsAUTurn) {
  GraphWriter writer;
  const auto a = writer.add_node(kSouth.lat, kSouth.lon);
  const auto b = writer.add_node(kTurnNode.lat, kTurnNode.lon);
  writer.add_edge(a, b, 100.0f);
  writer.add_edge(b, a, 100.0f);
  EXPECT_EQ(kinds_of(plan(writer, {a, b, a}).maneuvers),
            (std::vector<std::int32_t>{MANEUVER_U_TURN, MANEUVER_ARRIVE}));
}

// The turn takes street name, ref, destination, destination ref and lanes from the out edge, not
// from the in edge, whose dest_label and lanes differ. exit_ref comes from the turning node's
// label.
TEST(BuildManeuvers, InstructionTakesLabelsFromTheOutgoingEdgeAndItsNode) {
  GraphWriter writer;
  add_label_pools(writer);
  const auto south = writer.add_node(kSouth.lat, kSouth.lon);
  const auto turn = writer.add_node(kTurnNode.lat, kTurnNode.lon);
  const auto east = writer.add_node(kEast.lat, kEast.lon);
  writer.node(turn).exit_ref_label = 1;
  GraphEdge in = road_edge(south, turn, {kPrimary, kMainStreet, kRefB12, 120.5f});
  in.dest_label = 2;
  in.lanes = 2;
  GraphEdge out = road_edge(turn, east, {kPrimary, kSideStreet, kRefB13, 80.0f});
  out.dest_label = 1;
  out.dest_ref_label = 2;
  out.lanes = 3;
  writer.add_edge(in);
  writer.add_edge(out);
  const auto maneuvers = plan(writer, {south, turn, east}).maneuvers;

  ASSERT_EQ(maneuvers.size(), 2u);
  const ManeuverInstruction& turn_right = maneuvers[0];
  EXPECT_EQ(turn_right.id(), 1u);
  EXPECT_EQ(turn_right.kind(), MANEUVER_SHARP_RIGHT);  // 90 degrees lies in the sharp band
  // Both distances equal the 120.5 m in edge, because it is the only edge before the turn.
  EXPECT_DOUBLE_EQ(turn_right.distance_along_route_m(), 120.5f);
  EXPECT_DOUBLE_EQ(turn_right.step_distance_m(), 120.5f);
  EXPECT_EQ(turn_right.street_name(), "Side Street");
  EXPECT_EQ(turn_right.road_ref(), "B 13");
  EXPECT_EQ(turn_right.destination(), "Munich");
  EXPECT_EQ(turn_right.destination_ref(), "A 9");
  EXPECT_EQ(turn_right.exit_ref(), "12a");
  EXPECT_EQ(turn_right.lanes(), 3u);
  EXPECT_EQ(turn_right.bearing_in_deg(), 0.0f);
  EXPECT_EQ(turn_right.bearing_out_deg(), static_cast<float>(ventaro_routing::initial_bearing_deg(
                                              kTurnNode.lat, kTurnNode.lon, kEast.lat, kEast.lon)));
  EXPECT_EQ(turn_right.roundabout_exit_number(), 0u);

  ManeuverInstruction arrive;
  arrive.set_id(2);
  arrive.set_kind(MANEUVER_ARRIVE);
  // The float lengths are summed as doubles, giving 200.5. Comparing serialized bytes checks that
  // the arrival carries only id, kind and this distance, with every other field unset.
  arrive.set_distance_along_route_m(double{120.5f} + double{80.0f});
  EXPECT_EQ(maneuvers[1].SerializeAsString(), arrive.SerializeAsString());
}

// a -> b -> c -> d -> e with sharp right turns at c and d: the step is the one edge into the
// node, the distance everything before it; ids run on without gaps.
TEST(BuildManeuvers, StepIsTheIncomingEdgeAndIdsRunOn) {
  GraphWriter writer;
  const auto a = writer.add_node(47.98f, 11.0f);
  const auto b = writer.add_node(47.99f, 11.0f);
  const auto c = writer.add_node(48.0f, 11.0f);
  const auto d = writer.add_node(48.0f, 11.05f);
  const auto e = writer.add_node(47.95f, 11.05f);
  writer.add_edge(a, b, 300.0f);
  writer.add_edge(b, c, 200.0f);
  writer.add_edge(c, d, 700.0f);
  writer.add_edge(d, e, 40.0f);
  // b is passed straight on and announced nothing. At c the road turns from north to east and at d
  // from east to south, each 90 degrees right.
  const auto maneuvers = plan(writer, {a, b, c, d, e}).maneuvers;

  ASSERT_EQ(kinds_of(maneuvers),
            (std::vector<std::int32_t>{MANEUVER_SHARP_RIGHT, MANEUVER_SHARP_RIGHT, MANEUVER_ARRIVE}));
  EXPECT_EQ(maneuvers[0].id(), 1u);
  // 500 = 300 + 200, every edge up to c. The step is only the last one, b -> c.
  EXPECT_DOUBLE_EQ(maneuvers[0].distance_along_route_m(), 500.0);
  EXPECT_DOUBLE_EQ(maneuvers[0].step_distance_m(), 200.0);
  EXPECT_EQ(maneuvers[1].id(), 2u);
  // 1200 = 500 + 700. The arrival at 1240 adds the final 40 m edge.
  EXPECT_DOUBLE_EQ(maneuvers[1].distance_along_route_m(), 1200.0);
  EXPECT_DOUBLE_EQ(maneuvers[1].step_distance_m(), 700.0);
  EXPECT_EQ(maneuvers[2].id(), 3u);
  EXPECT_DOUBLE_EQ(maneuvers[2].distance_along_route_m(), 1240.0);
}

TEST(BuildManeuvers, RampsAreAnnouncedByTheSideThatIsTheLink) {
  struct Case {
    const char* name;
    Point out_to;
    std::uint8_t in_class;
    std::uint8_t out_class;
    std::uint8_t node_kind;
    ManeuverKind expected;
  };
  // Which side is the link decides the kind. Onto a link from any other class is RAMP_ON even at
  // 25 degrees. Off a link is RAMP_OFF even straight on or at a sharp angle. Link to link gives
  // nothing. A fork or roundabout node kind takes precedence over both ramp kinds.
  const Case cases[] = {
      {"onto a link at a slight angle", kRight25.at, kMotorway, kMotorwayLink, 0, MANEUVER_RAMP_ON},
      {"off a link straight on", kNorth, kMotorwayLink, kPrimary, 0, MANEUVER_RAMP_OFF},
      {"off a link at a sharp angle", kRight55.at, kMotorwayLink, kPrimary, 0, MANEUVER_RAMP_OFF},
      {"from link to link", kNorth, kMotorwayLink, kMotorwayLink, 0, MANEUVER_NONE},
      {"link after a road without class", kNorth, kNoClass, kMotorwayLink, 0, MANEUVER_RAMP_ON},
      {"no class is no ramp", kNorth, kNoClass, kPrimary, 0, MANEUVER_NONE},
      {"fork node overrides the ramp", kTenLeft, kMotorway, kMotorwayLink, 4, MANEUVER_KEEP_LEFT},
      {"roundabout node overrides the ramp", kNorth, kMotorwayLink, kPrimary, 1, MANEUVER_ROUNDABOUT},
  };
  for (const Case& c : cases) {
    Passage passage{.out_to = c.out_to, .node_kind = c.node_kind};
    passage.in.road_class = c.in_class;
    passage.out.road_class = c.out_class;
    EXPECT_EQ(announced_kind(passage), c.expected) << c.name;
  }
}

TEST(BuildManeuvers, NodeKindsChangeKindAndQualification) {
  struct Case {
    const char* name;
    Point out_to;
    std::uint8_t node_kind;
    ManeuverKind expected;
  };
  // Kind 1 announces a roundabout whatever the angle. Kind 2 keeps ordinary turns. Kind 3 turns
  // straight on into STRAIGHT. Kind 4 makes every passage keep left or keep right by the side of
  // the out bearing, with straight on counting as right. Kinds 5 and 9 leave straight on silent,
  // and 9 still gives a right turn.
  const Case cases[] = {
      {"roundabout straight on", kNorth, 1, MANEUVER_ROUNDABOUT},
      {"roundabout with a right turn", kRightTurn, 1, MANEUVER_ROUNDABOUT},
      {"no-suppress node straight on", kNorth, 2, MANEUVER_NONE},
      {"no-suppress node with a right turn", kRightTurn, 2, MANEUVER_TURN_RIGHT},
      {"announced node straight on", kNorth, 3, MANEUVER_STRAIGHT},
      {"fork with 10 degrees to the left", kTenLeft, 4, MANEUVER_KEEP_LEFT},
      {"fork straight on", kNorth, 4, MANEUVER_KEEP_RIGHT},
      {"fork with a right turn", kRightTurn, 4, MANEUVER_KEEP_RIGHT},
      {"kind 5 straight on", kNorth, 5, MANEUVER_NONE},
      {"kind 9 is no kind", kNorth, 9, MANEUVER_NONE},
      {"kind 9 with a right turn", kRightTurn, 9, MANEUVER_TURN_RIGHT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(announced_kind({.out_to = c.out_to, .node_kind = c.node_kind}), c.expected) << c.name;
  }
}

TEST(BuildManeuvers, ContinuationOfTheSameRoadThroughAJunctionIsNotAnnounced) {
  struct Case {
    const char* name;
    std::uint32_t in_name, out_name, in_ref, out_ref;
    std::uint8_t node_kind;
    Extra extra;
    ManeuverKind expected;
  };
  // A turn onto the same name label or the same ref label is silenced only at a junction. Labels
  // compare by index, so equal text under another index counts as different, and two zero labels
  // never match. Neighbours count as distinct nodes: a back edge adds none, but a self-loop adds
  // the turning node itself. Roundabout and no-suppress nodes still announce. Announced and fork
  // nodes are silenced like plain ones.
  const Case cases[] = {
      {"same name at a junction", kMainStreet, kMainStreet, kRefB12, kRefB13, 0, Extra::side_road,
       MANEUVER_NONE},
      {"same ref at a junction", kMainStreet, kSideStreet, kRefB12, kRefB12, 0, Extra::side_road,
       MANEUVER_NONE},
      {"same text under another label", kMainStreet, kMainStreetAgain, kRefB12, kRefB13, 0, Extra::side_road,
       MANEUVER_TURN_RIGHT},
      {"no labels at all", 0, 0, 0, 0, 0, Extra::side_road, MANEUVER_TURN_RIGHT},
      {"different labels", kMainStreet, kSideStreet, kRefB12, kRefB13, 0, Extra::side_road,
       MANEUVER_TURN_RIGHT},
      {"same name at a bend", kMainStreet, kMainStreet, 0, 0, 0, Extra::none, MANEUVER_TURN_RIGHT},
      {"a two-way road counts its neighbour once", kMainStreet, kMainStreet, 0, 0, 0, Extra::back_edge,
       MANEUVER_TURN_RIGHT},
      {"a self-loop counts the node itself", kMainStreet, kMainStreet, 0, 0, 0, Extra::self_loop,
       MANEUVER_NONE},
      {"roundabout node", kMainStreet, kMainStreet, 0, 0, 1, Extra::side_road, MANEUVER_ROUNDABOUT},
      {"no-suppress node", kMainStreet, kMainStreet, 0, 0, 2, Extra::side_road, MANEUVER_TURN_RIGHT},
      {"announced node", kMainStreet, kMainStreet, 0, 0, 3, Extra::side_road, MANEUVER_NONE},
      {"fork node", kMainStreet, kMainStreet, 0, 0, 4, Extra::side_road, MANEUVER_NONE},
  };
  for (const Case& c : cases) {
    Passage passage{.node_kind = c.node_kind, .extra = c.extra};
    passage.in.name = c.in_name;
    passage.out.name = c.out_name;
    passage.in.ref = c.in_ref;
    passage.out.ref = c.out_ref;
    EXPECT_EQ(announced_kind(passage), c.expected) << c.name;
  }
}

// The same-road rule takes precedence over ramp-off: leaving a link at a junction onto a road with
// the same name gives nothing, even at a sharp angle.
TEST(BuildManeuvers, ContinuationRuleAlsoSilencesARampOff) {
  Passage passage{.out_to = kRight55.at, .extra = Extra::side_road};
  passage.in = {kMotorwayLink, kMainStreet, 0, 100.0f};
  passage.out = {kPrimary, kMainStreet, 0, 100.0f};
  EXPECT_EQ(announced_kind(passage), MANEUVER_NONE);
}

// a -> b -> c -> d: a first maneuver at b, then a slight left at c over the edge b -> c.
struct SlightAfter {
  const char* name;
  Point c;
  Point d;
  std::uint8_t b_kind;
  float b_to_c_m;
  std::vector<std::int32_t> expected;
};

// Path a, b, c, d. The kind of b and the length of b -> c vary, and the other two edges are 100 m.
std::vector<std::int32_t> kinds_after(const SlightAfter& s) {
  GraphWriter writer;
  const auto a = writer.add_node(kSouth.lat, kSouth.lon);
  const auto b = writer.add_node(kTurnNode.lat, kTurnNode.lon);
  const auto c = writer.add_node(s.c.lat, s.c.lon);
  const auto d = writer.add_node(s.d.lat, s.d.lon);
  writer.node(b).kind = s.b_kind;
  writer.add_edge(a, b, 100.0f);
  writer.add_edge(b, c, s.b_to_c_m);
  writer.add_edge(c, d, 100.0f);
  return kinds_of(plan(writer, {a, b, c, d}).maneuvers);
}

TEST(BuildManeuvers, ShortSlightTurnJustAfterATurnIsNotAnnounced) {
  // Left at b (about 315), then 30 degrees further left at c (about 285).
  constexpr Point north_west{48.00707f, 10.98943f};
  constexpr Point north_west_then_slight_left{48.00966f, 10.97499f};
  // Sharp left at b to the west, then 30 degrees further left at c (about 240).
  constexpr Point west{48.0f, 10.99f};
  constexpr Point west_then_slight_left{47.995f, 10.977f};
  // Slight right at b (about 30), then back to due north at c: a slight left.
  constexpr Point north_east{48.00866f, 11.00747f};
  constexpr Point north_east_then_north{48.02f, 11.00747f};
  // Straight on at b, then about 30 degrees to the left at c.
  constexpr Point north{48.01f, 11.0f};
  constexpr Point north_then_slight_left{48.0175f, 10.9935f};

  using K = std::vector<std::int32_t>;
  // A slight left at c is dropped when it comes 25 m after a left turn, sharp left or roundabout,
  // but kept at 25.5 m. After keep left, slight right, straight or nothing announced, the slight
  // left is kept even at 25 m.
  const SlightAfter cases[] = {
      {"25.0 m after a left turn", north_west, north_west_then_slight_left, 0, 25.0f,
       K{MANEUVER_TURN_LEFT, MANEUVER_ARRIVE}},
      {"25.5 m after a left turn", north_west, north_west_then_slight_left, 0, 25.5f,
       K{MANEUVER_TURN_LEFT, MANEUVER_SLIGHT_LEFT, MANEUVER_ARRIVE}},
      {"25.0 m after a sharp left", west, west_then_slight_left, 0, 25.0f,
       K{MANEUVER_SHARP_LEFT, MANEUVER_ARRIVE}},
      {"25.0 m after a roundabout", west, west_then_slight_left, 1, 25.0f,
       K{MANEUVER_ROUNDABOUT, MANEUVER_ARRIVE}},
      {"25.0 m after keep left", west, west_then_slight_left, 4, 25.0f,
       K{MANEUVER_KEEP_LEFT, MANEUVER_SLIGHT_LEFT, MANEUVER_ARRIVE}},
      {"25.0 m after a slight right", north_east, north_east_then_north, 0, 25.0f,
       K{MANEUVER_SLIGHT_RIGHT, MANEUVER_SLIGHT_LEFT, MANEUVER_ARRIVE}},
      {"25.0 m after straight on", north, north_then_slight_left, 3, 25.0f,
       K{MANEUVER_STRAIGHT, MANEUVER_SLIGHT_LEFT, MANEUVER_ARRIVE}},
      {"25.0 m with nothing announced before", north, north_then_slight_left, 0, 25.0f,
       K{MANEUVER_SLIGHT_LEFT, MANEUVER_ARRIVE}},
  };
  for (const SlightAfter& s : cases) EXPECT_EQ(kinds_after(s), s.expected) << s.name;
}

TEST(BuildManeuvers, ShortPathsAndGaps) {
  GraphWriter writer;
  const auto a = writer.add_node(47.99f, 11.0f);
  const auto b = writer.add_node(48.0f, 11.0f);
  const auto c = writer.add_node(48.0f, 11.05f);  // no out-edges
  const auto n = writer.add_node(48.01f, 11.0f);
  writer.add_edge(a, b, 150.0f);
  writer.add_edge(b, c, 250.0f);
  writer.add_edge(b, n, 100.0f);
  auto file = writer.write();
  const auto graph = MappedGraph::open(file.path());

  struct Case {
    const char* name;
    std::vector<std::uint32_t> path;
    std::vector<std::int32_t> kinds;
    double arrive_m;
  };
  // A path stops at the first pair with no edge, or at a node outside the graph. The arrival is
  // placed at the distance reached so far, and nothing after it appears. Example: a, b, c, a gives
  // the sharp right at b and arrival at 400 = 150 + 250, since c -> a is missing. Straight through
  // b gives nothing, even with three neighbours.
  const Case cases[] = {
      {"two nodes", {a, b}, {MANEUVER_ARRIVE}, 150.0},
      {"straight on", {a, b, n}, {MANEUVER_ARRIVE}, 250.0},
      {"gap after the first edge", {a, b, a, b}, {MANEUVER_ARRIVE}, 150.0},
      {"first node without out-edges", {c, b}, {MANEUVER_ARRIVE}, 0.0},
      {"node beyond the graph", {a, b, 1000}, {MANEUVER_ARRIVE}, 150.0},
      {"turn then a gap", {a, b, c, a}, {MANEUVER_SHARP_RIGHT, MANEUVER_ARRIVE}, 400.0},
  };
  for (const Case& c : cases) {
    const auto maneuvers = build_maneuvers(graph, c.path);
    ASSERT_EQ(kinds_of(maneuvers), c.kinds) << c.name;
    // The arrival's id equals the number of instructions, so ids start at 1 without gaps.
    EXPECT_EQ(maneuvers.back().id(), c.kinds.size()) << c.name;
    EXPECT_DOUBLE_EQ(maneuvers.back().distance_along_route_m(), c.arrive_m) << c.name;
  }
  // Paths of zero or one node give no instructions at all, not even an arrival.
  EXPECT_TRUE(build_maneuvers(graph, {}).empty());
  const std::uint32_t one[] = {a};
  EXPECT_TRUE(build_maneuvers(graph, one).empty());
}

ManeuverInstruction instruction(std::uint32_t id, std::int32_t kind, double distance_m) {
  ManeuverInstruction m;
  m.set_id(id);
  m.set_kind(kind);
  m.set_distance_along_route_m(distance_m);
  return m;
}

// Three instructions at 100, 250 and 400 m along the route, the last an arrival. The window tests
// measure progress against these.
const std::vector<ManeuverInstruction> kThree = {instruction(1, MANEUVER_TURN_LEFT, 100.0),
                                                 instruction(2, MANEUVER_TURN_RIGHT, 250.0),
                                                 instruction(3, MANEUVER_ARRIVE, 400.0)};

std::vector<std::uint32_t> ids_of(const UpcomingWindow& window) {
  std::vector<std::uint32_t> ids;
  for (const auto& m : window.upcoming_maneuvers) ids.push_back(m.id());
  return ids;
}

// With no instructions every field keeps its zero value: empty text, id 0 and distance 0.
TEST(UpcomingWindow, EmptyListGivesAnEmptyWindow) {
  const UpcomingWindow window = upcoming_window({}, 10, 0.0);
  EXPECT_TRUE(window.upcoming_maneuvers.empty());
  EXPECT_EQ(window.next_instruction, "");
  EXPECT_EQ(window.next_maneuver_id, 0u);
  EXPECT_EQ(window.distance_to_next_maneuver_m, 0.0);
}

TEST(UpcomingWindow, NextInstructionLiesStrictlyAhead) {
  struct Case {
    double progress_m;
    std::uint32_t window;
    std::uint32_t next_id;
    std::vector<std::uint32_t> ids;
    double distance_m;
  };
  // The next instruction is the first whose route distance exceeds progress. At exactly 100 m the
  // instruction at 100 is behind, so id 2 at 250 is next: 150 m ahead, reported as 200. The window
  // starts there and holds up to window entries, and a size of 0 still yields one. Progress past
  // the end or NaN keeps the last instruction at distance 0. Minus infinity keeps the first, also
  // at 0.
  const Case cases[] = {
      {0.0, 10, 1, {1, 2, 3}, 100.0},
      {99.0, 10, 1, {1, 2, 3}, 0.0},  // 1 m rounds to 0
      {100.0, 10, 2, {2, 3}, 200.0},  // 150 m ahead
      {100.0, 1, 2, {2}, 200.0},
      {100.0, 0, 2, {2}, 200.0},
      {400.0, 10, 3, {3}, 0.0},
      {1e9, 10, 3, {3}, 0.0},
      {-50.0, 2, 1, {1, 2}, 200.0},
      {std::numeric_limits<double>::quiet_NaN(), 10, 3, {3}, 0.0},
      {-std::numeric_limits<double>::infinity(), 10, 1, {1, 2, 3}, 0.0},
  };
  for (const Case& c : cases) {
    const UpcomingWindow window = upcoming_window(kThree, c.window, c.progress_m);
    EXPECT_EQ(window.next_maneuver_id, c.next_id) << c.progress_m;
    EXPECT_EQ(ids_of(window), c.ids) << c.progress_m << " n=" << c.window;
    EXPECT_EQ(window.distance_to_next_maneuver_m, c.distance_m) << c.progress_m;
  }
}

TEST(UpcomingWindow, DistanceRoundsToTensThenHundredsWithHalvesAway) {
  // Under 100 m distances round to tens, and from 100 m to hundreds, with halves away from zero:
  // 94 gives 90, 95 gives 100, 149 gives 100, 150 gives 200, 1050 gives 1100. Infinite and NaN
  // distances report 0.
  const std::pair<double, double> cases[] = {
      {94.0, 90.0},
      {95.0, 100.0},
      {149.0, 100.0},
      {150.0, 200.0},
      {4.0, 0.0},
      {5.0, 10.0},
      {0.0, 0.0},
      {99.99, 100.0},
      {100.0, 100.0},
      {1049.9, 1000.0},
      {1050.0, 1100.0},
      {std::numeric_limits<double>::infinity(), 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const auto& [ahead_m, reported_m] : cases) {
    const std::vector<ManeuverInstruction> one = {instruction(7, MANEUVER_ARRIVE, ahead_m)};
    EXPECT_EQ(upcoming_window(one, 10, 0.0).distance_to_next_maneuver_m, reported_m) << ahead_m;
  }
}

TEST(UpcomingWindow, TextIsTheKindWithTheFirstSuffixThatApplies) {
  struct Case {
    std::int32_t kind;
    const char* street;
    const char* ref;
    const char* exit_ref;
    const char* dest_ref;
    const char* dest;
    const char* text;
  };
  // The text is the kind's phrase plus at most one suffix. The first non-empty field wins, in this
  // order: street as "onto ...", ref in parentheses, exit ref appended bare, destination ref in
  // parentheses, then destination as "toward ...". Kinds -1, 0, 1, 12 and 16 all read "Continue".
  const Case cases[] = {
      {2, "", "", "", "", "", "Turn left"},
      {3, "Elm Road", "", "", "", "", "Turn right onto Elm Road"},
      {4, "", "", "", "", "", "Slight left"},
      {5, "", "", "", "", "", "Slight right"},
      {6, "", "", "", "", "", "Sharp left"},
      {7, "", "", "", "", "", "Sharp right"},
      {8, "", "", "", "", "", "U-turn"},
      {9, "", "", "", "", "", "Enter ramp"},
      {10, "", "", "12a", "", "", "Take exit 12a"},
      {11, "", "", "", "", "", "Enter roundabout"},
      {12, "", "", "", "", "", "Continue"},
      {13, "", "B 12", "", "", "", "Keep left (B 12)"},
      {14, "", "", "", "", "", "Keep right"},
      {15, "", "", "", "", "", "Arrive at destination"},
      {1, "", "", "", "", "Munich", "Continue toward Munich"},
      {0, "", "", "", "A 9", "Munich", "Continue (A 9)"},
      {-1, "", "", "", "", "", "Continue"},
      {16, "", "", "", "", "", "Continue"},
      {3, "Elm Road", "B 12", "12a", "A 9", "Munich", "Turn right onto Elm Road"},
      {3, "", "B 12", "12a", "A 9", "Munich", "Turn right (B 12)"},
      {3, "", "", "12a", "A 9", "Munich", "Turn right 12a"},
  };
  for (const Case& c : cases) {
    ManeuverInstruction m = instruction(1, c.kind, 50.0);
    m.set_street_name(c.street);
    m.set_road_ref(c.ref);
    m.set_exit_ref(c.exit_ref);
    m.set_destination_ref(c.dest_ref);
    m.set_destination(c.dest);
    const std::vector<ManeuverInstruction> one = {m};
    EXPECT_EQ(upcoming_window(one, 10, 0.0).next_instruction, c.text);
  }
}

}  // namespace
}  // namespace torvi_router::maneuver
