#pragma once

// Turn-by-turn instructions of a planned route, and the next-instruction window that a
// navigation session shows for a distance travelled.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "torvi_router.pb.h"
#include "ventaro_routing/graph.hpp"

namespace torvi_router::maneuver {

struct UpcomingWindow {
  std::vector<ManeuverInstruction> upcoming_maneuvers;  // from the next instruction on
  std::string next_instruction;
  std::uint32_t next_maneuver_id = 0;
  double distance_to_next_maneuver_m = 0.0;  // rounded
};

// The instructions of the route along `path`, in route order, ending with the arrive
// instruction; empty for fewer than two nodes.
std::vector<ManeuverInstruction> build_maneuvers(const ventaro_routing::graph::MappedGraph& graph,
                                                 std::span<const std::uint32_t> path);

// The next instruction after `progress_m` metres, its text and rounded distance, and at most
// `window` instructions from it on.
UpcomingWindow upcoming_window(std::span<const ManeuverInstruction> maneuvers, std::uint32_t window,
                               double progress_m);

}  // namespace torvi_router::maneuver
