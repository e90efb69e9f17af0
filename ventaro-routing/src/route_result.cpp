/*
 * Builds the two RouteFindError cases with their user-facing messages. The numeric field holds the
 * step budget for StepBudget and 0 for NoRoute.
 */
#include "ventaro_routing/route_result.hpp"

#include <fmt/format.h>

namespace ventaro_routing {

RouteFindError RouteFindError::no_route() {
  return {
      Kind::NoRoute, 0,
      "No drivable route found between these points on the loaded map (disconnected network or impassable "
      "roads)."};
}

// The budget is kept as a number as well as in the text, so callers can read it back without
// parsing the message.
RouteFindError RouteFindError::step_budget(std::uint64_t max_steps) {
  return {
      Kind::StepBudget, max_steps,
      fmt::format("Route search hit the step budget ({}). The trip may be too long for this limit\u2014try "
                  "increasing MaxSteps or splitting into shorter legs.",
                  max_steps)};
}

}  // namespace ventaro_routing
