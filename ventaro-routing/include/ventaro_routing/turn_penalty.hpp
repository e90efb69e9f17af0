#pragma once

// The U-turn penalty of the edge-state search: turning back at a junction (a node with
// three or more out-edges) costs extra, so that a route does not reverse on a road where
// it could turn off instead.

#include <cmath>
#include <cstdint>

namespace ventaro_routing {

inline constexpr double kUTurnPenalty = 500.0;
inline constexpr double kUTurnMinAngleDeg = 150.0;      // turns sharper than this are U-turns
inline constexpr std::uint32_t kUTurnMinOutDegree = 3;  // junctions where a U-turn is charged

// The angle between two bearings in degrees, 0 to 180.
inline double turn_angle_deg(double in_bearing_deg, double out_bearing_deg) {
  const double angle = std::fmod(std::fabs(in_bearing_deg - out_bearing_deg), 360.0);
  return angle > 180.0 ? 360.0 - angle : angle;
}

// The penalty for leaving a junction at `out_bearing_deg` after arriving at `in_bearing_deg`.
inline double u_turn_penalty(double in_bearing_deg, double out_bearing_deg) {
  return turn_angle_deg(in_bearing_deg, out_bearing_deg) > kUTurnMinAngleDeg ? kUTurnPenalty : 0.0;
}

}  // namespace ventaro_routing
