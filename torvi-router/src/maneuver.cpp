/*
 * Turns a route's node path into turn-by-turn instructions and picks the ones a driver sees next.
 * build_maneuvers walks the path as node triples, summing edge lengths, and hands each crossing,
 * with its in and out edges and bearings, to ManeuverBuilder. The builder classifies the turn,
 * drops crossings not worth announcing and numbers the rest; finish then appends the arrival.
 * upcoming_window takes those instructions and the distance driven so far and returns the next
 * ones, with a text and a rounded distance.
 */
#include "torvi_router/maneuver.hpp"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "ventaro_routing/geo.hpp"

namespace torvi_router::maneuver {
namespace {

using ventaro_routing::graph::EdgeView;
using ventaro_routing::graph::MappedGraph;

enum NodeKind : std::uint8_t { kRoundaboutNode = 1, kNoSuppressNode = 2, kAnnounceNode = 3, kForkNode = 4 };

constexpr double kSlightFromDeg = 25.0;  // smaller turns count as straight on
// A slight turn whose in edge is this short or shorter is dropped when it follows a turn.
constexpr float kShortSlightMaxM = 25.0f;
// A node with at least this many distinct neighbours counts as a junction for the same-road rule.
constexpr std::size_t kJunctionNeighbours = 3;

std::string label_text(std::optional<std::string_view> label) {
  return label ? std::string(*label) : std::string();
}

// Rounded to 32 bits first: the turn is judged on the same values the instruction stores.
float bearing_deg(const MappedGraph& graph, std::uint32_t from, std::uint32_t to) {
  const auto a = graph.node_lat_lon(from);
  const auto b = graph.node_lat_lon(to);
  return static_cast<float>(ventaro_routing::initial_bearing_deg(a.lat, a.lon, b.lat, b.lon));
}

struct Turn {
  double size = 0.0;  // 0..180
  bool left = false;
};

// The size is the unsigned angle folded into 0..180, and the sign of out minus in, folded into
// -180..180, gives the side. In 350 and out 10 give size 20 and a right turn; in 90 and out 30
// give size 60 and a left turn.
Turn turn_between(float bearing_in, float bearing_out) {
  const double in = bearing_in;
  const double out = bearing_out;
  double size = std::fmod(std::fabs(in - out), 360.0);
  if (size > 180.0) size = 360.0 - size;
  double signed_turn = std::fmod(out - in, 360.0);
  if (signed_turn > 180.0) signed_turn -= 360.0;
  if (signed_turn < -180.0) signed_turn += 360.0;
  return {size, signed_turn < 0.0};
}

// Checked from the largest size down: 165 and above is a U-turn, below 25 is straight, 55 and up
// is sharp, 35 and up is a plain turn, and 25 up to 35 is slight.
ManeuverKind kind_by_turn(const Turn& turn) {
  if (turn.size >= 165.0) return MANEUVER_U_TURN;
  if (turn.size < kSlightFromDeg) return MANEUVER_STRAIGHT;
  if (turn.size >= 55.0) return turn.left ? MANEUVER_SHARP_LEFT : MANEUVER_SHARP_RIGHT;
  if (turn.size >= 35.0) return turn.left ? MANEUVER_TURN_LEFT : MANEUVER_TURN_RIGHT;
  return turn.left ? MANEUVER_SLIGHT_LEFT : MANEUVER_SLIGHT_RIGHT;
}

// A road class ending in "_link" marks a ramp; an edge without a road class never is one.
bool is_ramp(const EdgeView& edge) { return edge.road_class && edge.road_class->ends_with("_link"); }

bool announced_by_node_kind(std::uint8_t node_kind) {
  return node_kind == kRoundaboutNode || node_kind == kAnnounceNode || node_kind == kForkNode;
}

// A slight turn right after a real turn is the tail of that turn, not a new instruction.
bool follows_turn(ManeuverKind last) {
  switch (last) {
    case MANEUVER_TURN_LEFT:
    case MANEUVER_TURN_RIGHT:
    case MANEUVER_SHARP_LEFT:
    case MANEUVER_SHARP_RIGHT:
    case MANEUVER_U_TURN:
    case MANEUVER_RAMP_ON:
    case MANEUVER_RAMP_OFF:
    case MANEUVER_ROUNDABOUT:
    case MANEUVER_CONTINUE:
      return true;
    default:
      return false;
  }
}

// Counts the nodes joined to this one by edges in either direction, each once. A two-way road
// through the node therefore counts as 2, below kJunctionNeighbours.
std::size_t distinct_neighbour_count(const MappedGraph& graph, std::uint32_t node) {
  absl::InlinedVector<std::uint32_t, 8> neighbours;
  const auto add = [&](std::uint32_t other) {
    if (std::find(neighbours.begin(), neighbours.end(), other) == neighbours.end())
      neighbours.push_back(other);
  };
  for (const std::uint32_t index : graph.out_edge_range(node)) add(graph.edge(index).target);
  for (const auto in : graph.in_edges(node)) add(in.source);
  return neighbours.size();
}

// The road goes on through a junction under the same name or ref (compared by label index).
bool continues_same_road(const EdgeView& in, const EdgeView& out) {
  // Label 0 means no label, so two unnamed edges never count as the same road.
  if (in.name_label != 0 && in.name_label == out.name_label) return true;
  return in.ref_label != 0 && in.ref_label == out.ref_label;
}

struct Crossing {
  std::uint32_t node = 0;
  EdgeView in;
  EdgeView out;
  float bearing_in = 0.0f;
  float bearing_out = 0.0f;
};

// The in edge's length becomes the step distance. Names, refs, destination and lanes come from the
// out edge, and the exit ref comes from the crossing node.
ManeuverInstruction instruction_at(const MappedGraph& graph, const Crossing& at, ManeuverKind kind,
                                   std::uint32_t id, double distance_m) {
  ManeuverInstruction instruction;
  instruction.set_id(id);
  instruction.set_kind(kind);
  instruction.set_distance_along_route_m(distance_m);
  instruction.set_step_distance_m(at.in.length_m);
  instruction.set_street_name(label_text(graph.name_label_utf8(at.out.name_label)));
  instruction.set_road_ref(label_text(graph.ref_label_utf8(at.out.ref_label)));
  instruction.set_destination(label_text(graph.dest_label_utf8(at.out.dest_label)));
  instruction.set_destination_ref(label_text(graph.dest_ref_label_utf8(at.out.dest_ref_label)));
  instruction.set_exit_ref(label_text(graph.node_exit_ref_label_utf8(at.node)));
  instruction.set_lanes(at.out.lanes);
  instruction.set_bearing_in_deg(at.bearing_in);
  instruction.set_bearing_out_deg(at.bearing_out);
  return instruction;
}

// Collects the instructions of one path, node by node, skipping what is not worth announcing.
class ManeuverBuilder {
 public:
  explicit ManeuverBuilder(const MappedGraph& graph) : graph_(graph) {}

  void consider(const Crossing& at, double distance_m) {
    const Turn turn = turn_between(at.bearing_in, at.bearing_out);
    const std::uint8_t node_kind = graph_.node_kind(at.node);
    const bool one_ramp = is_ramp(at.in) != is_ramp(at.out);

    // Later rules override earlier ones: a ramp change replaces the turn kind, a fork node
    // replaces that, and a roundabout node wins over both.
    ManeuverKind kind = kind_by_turn(turn);
    if (one_ramp) kind = is_ramp(at.out) ? MANEUVER_RAMP_ON : MANEUVER_RAMP_OFF;
    if (node_kind == kForkNode) kind = turn.left ? MANEUVER_KEEP_LEFT : MANEUVER_KEEP_RIGHT;
    if (node_kind == kRoundaboutNode) kind = MANEUVER_ROUNDABOUT;

    // Near-straight crossings are dropped unless exactly one side is a ramp or the node kind asks
    // for an announcement. At an announce node the kind stays STRAIGHT, whose text is "Continue".
    if (turn.size < kSlightFromDeg && !one_ramp && !announced_by_node_kind(node_kind)) return;
    if (last_follows_turn_ && (kind == MANEUVER_SLIGHT_LEFT || kind == MANEUVER_SLIGHT_RIGHT) &&
        at.in.length_m <= kShortSlightMaxM) {
      return;
    }
    // Where the road keeps its name or ref through a junction, the crossing is dropped whatever
    // the turn size, unless the node is a roundabout or a no-suppress node.
    if (node_kind != kRoundaboutNode && node_kind != kNoSuppressNode && continues_same_road(at.in, at.out) &&
        distinct_neighbour_count(graph_, at.node) >= kJunctionNeighbours) {
      return;
    }
    instructions_.push_back(instruction_at(graph_, at, kind, next_id_, distance_m));
    advance_id();
    // Set only when an instruction is kept, so dropped crossings leave it as it was.
    last_follows_turn_ = follows_turn(kind);
  }

  // Rvalue-qualified because it moves the list out. The arrival takes the next id and the distance
  // at the end of the walked path.
  std::vector<ManeuverInstruction> finish(double distance_m) && {
    ManeuverInstruction arrive;
    arrive.set_id(next_id_);
    arrive.set_kind(MANEUVER_ARRIVE);
    arrive.set_distance_along_route_m(distance_m);
    instructions_.push_back(std::move(arrive));
    return std::move(instructions_);
  }

 private:
  void advance_id() {
    // Ids saturate at the largest uint32 instead of wrapping around.
    if (next_id_ < std::numeric_limits<std::uint32_t>::max()) ++next_id_;
  }

  const MappedGraph& graph_;
  std::vector<ManeuverInstruction> instructions_;
  std::uint32_t next_id_ = 1;
  // Whether the last instruction was a turn whose tail a short slight turn may be.
  bool last_follows_turn_ = false;
};

std::string_view kind_text(std::int32_t kind) {
  switch (kind) {
    case MANEUVER_TURN_LEFT:
      return "Turn left";
    case MANEUVER_TURN_RIGHT:
      return "Turn right";
    case MANEUVER_SLIGHT_LEFT:
      return "Slight left";
    case MANEUVER_SLIGHT_RIGHT:
      return "Slight right";
    case MANEUVER_SHARP_LEFT:
      return "Sharp left";
    case MANEUVER_SHARP_RIGHT:
      return "Sharp right";
    case MANEUVER_U_TURN:
      return "U-turn";
    case MANEUVER_RAMP_ON:
      return "Enter ramp";
    case MANEUVER_RAMP_OFF:
      return "Take exit";
    case MANEUVER_ROUNDABOUT:
      return "Enter roundabout";
    case MANEUVER_KEEP_LEFT:
      return "Keep left";
    case MANEUVER_KEEP_RIGHT:
      return "Keep right";
    case MANEUVER_ARRIVE:
      return "Arrive at destination";
    default:
      return "Continue";
  }
}

std::string instruction_text(const ManeuverInstruction& instruction) {
  std::string text(kind_text(instruction.kind()));
  // Only the first non-empty label is used, the street name first, so a named street hides any
  // ref.
  if (!instruction.street_name().empty()) return text + " onto " + instruction.street_name();
  if (!instruction.road_ref().empty()) return text + " (" + instruction.road_ref() + ")";
  if (!instruction.exit_ref().empty()) return text + " " + instruction.exit_ref();
  if (!instruction.destination_ref().empty()) return text + " (" + instruction.destination_ref() + ")";
  if (!instruction.destination().empty()) return text + " toward " + instruction.destination();
  return text;
}

// Coarser steps further out; halves round away from zero. NaN and infinite distances
// (a plan sent back by a client may hold anything) report 0.
double rounded_distance_m(double distance_m) {
  // fmax turns negatives and NaN into 0. 47 m rounds to 50, 95 m to 100 and 149 m to 100.
  const double d = std::fmax(distance_m, 0.0);
  if (d == 0.0 || !std::isfinite(d)) return 0.0;
  const double step = d < 100.0 ? 10.0 : 100.0;
  return std::round(d / step) * step;
}

}  // namespace

std::vector<ManeuverInstruction> build_maneuvers(const MappedGraph& graph,
                                                 std::span<const std::uint32_t> path) {
  // A path of 0 or 1 nodes has no edge and gives no instructions, not even an arrival.
  if (path.size() < 2) return {};
  ManeuverBuilder builder(graph);
  double distance_m = 0.0;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const std::uint32_t u = path[i - 1];
    const std::uint32_t v = path[i];
    const auto in = graph.edge_between(u, v);
    // A missing edge ends the walk; the arrival is still added at the distance summed so far.
    if (!in) break;
    distance_m += in->length_m;
    // The last edge has no out edge, so it only adds its length, which the arrival then carries.
    if (i + 1 == path.size()) break;
    const std::uint32_t w = path[i + 1];
    const auto out = graph.edge_between(v, w);
    if (!out) break;
    // Each instruction stands at the distance of its crossing node v: edges of 100 m and 50 m
    // before it put it at 150 m.
    builder.consider({v, *in, *out, bearing_deg(graph, u, v), bearing_deg(graph, v, w)}, distance_m);
  }
  return std::move(builder).finish(distance_m);
}

UpcomingWindow upcoming_window(std::span<const ManeuverInstruction> maneuvers, std::uint32_t window,
                               double progress_m) {
  UpcomingWindow result;
  if (maneuvers.empty()) return result;
  // The next instruction is the first one whose distance lies strictly beyond the progress. Once
  // the progress has passed all of them, the last one stays next.
  const auto ahead = std::find_if(maneuvers.begin(), maneuvers.end(), [&](const ManeuverInstruction& m) {
    return m.distance_along_route_m() > progress_m;
  });
  const std::size_t next = ahead == maneuvers.end() ? maneuvers.size() - 1 : ahead - maneuvers.begin();
  const ManeuverInstruction& instruction = maneuvers[next];

  // A window of 0 still returns one instruction. With 5 instructions, next at 3 and a window of 4,
  // the count is min(4, 2) = 2.
  const std::size_t count = std::max<std::size_t>(std::min<std::size_t>(window, maneuvers.size() - next), 1);
  result.upcoming_maneuvers.assign(maneuvers.begin() + next, maneuvers.begin() + next + count);
  result.next_instruction = instruction_text(instruction);
  result.next_maneuver_id = instruction.id();
  result.distance_to_next_maneuver_m = rounded_distance_m(instruction.distance_along_route_m() - progress_m);
  return result;
}

}  // namespace torvi_router::maneuver
