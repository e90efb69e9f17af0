#pragma once

// The bidirectional A* of the route search, used when the graph has no turn
// restrictions: a forward search from the start over out-edges and a backward search
// from the end over in-edges, joined where they meet.

#include <cstdint>

#include "ventaro_routing/profile.hpp"
#include "ventaro_routing/route_result.hpp"

namespace ventaro_routing {

namespace graph {
class MappedGraph;
}

// Unlike the other modes, a search whose budget runs out still returns the best path it
// has found (through the best meeting node, else the forward side's path to the end).
// Writes INFO events of target "ventaro_routing::router" when it stops on the budget,
// on the post-meeting cap, or returns a forward-only path.
RouteResult find_route_bidirectional(const graph::MappedGraph& graph, std::uint32_t start, std::uint32_t end,
                                     const RoutingProfile& profile, std::uint64_t max_steps);

// Removals allowed after the first meeting before the search settles for its best path.
inline constexpr std::uint64_t kPostMeetingExpansionCap = 1'200'000;

}  // namespace ventaro_routing
