#pragma once

// What a route search returns: the path with its cost, or why there is none.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ventaro_routing/error.hpp"

namespace ventaro_routing {

struct RouteResult {
  std::vector<std::uint32_t> nodes;  // start node first, end node last
  double cost = 0.0;                 // in the profile's units, surcharges and penalties included
  std::uint64_t steps = 0;           // queue removals, stale ones included
};

// A route search that found no path. Its message is the text shown to clients.
class RouteFindError : public Error {
 public:
  enum class Kind { NoRoute, StepBudget };

  static RouteFindError no_route();
  static RouteFindError step_budget(std::uint64_t max_steps);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The budget that was exhausted; 0 for NoRoute.
  [[nodiscard]] std::uint64_t budget() const { return budget_; }

 private:
  RouteFindError(Kind kind, std::uint64_t budget, std::string message)
      : Error(std::move(message)), kind_(kind), budget_(budget) {}

  Kind kind_;
  std::uint64_t budget_;
};

}  // namespace ventaro_routing
